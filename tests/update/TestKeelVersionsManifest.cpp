/*
 * Checks two pure pieces of the update code: how two version strings are ordered, and how the
 * versions document is read from JSON and written back. Both are mostly driven by tables whose
 * rows carry an input and the expected answer; a failing row prints its input and the loop goes on
 * to the next. No store is built here and no event loop is needed, so each test stands alone.
 */
#include "KeelUpdateStore.h"
#include "KeelVersionsManifest.h"

#include <gtest/gtest.h>

TEST(VersionComparison, ComparesDottedNumbersAsTheAlgorithmSays)
{
    struct Case {
        const char* candidate;
        const char* reference;
        bool newer;
    };
    // Pieces are compared as numbers, from the left, and a missing piece counts as 0. So 1.10
    // beats 1.9 because 10 > 9, while 1.2 and 1.2.0 are equal and neither is newer. A negative
    // piece is a number too: in "1" against "1.-1" the missing piece 0 beats -1.
    const Case cases[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2.0.1", "1.2", true},
        {"v2.0", "1.9.9", true},
        {"V2.0", "1.9.9", true},
        {" 1.3 ", "1.2", true},
        {" 1.3 ", "1.3", false},
        {"1.2-beta", "1.2", false},  // "2-beta" is dropped: the candidate is just 1
        {"1.beta.3", "1.2", true},   // 1 and 3
        {"1.3\n", "1.2", false},     // the line end stays and spoils the last piece
        {"\t1.3", "1.2", true},      // only v, V and the plain space are trimmed: "\t1" is dropped, 3 remains
        {"0.0.1", "", true},
        {"0.0.1", "abc", true},
        {"", "0", false},
        {"abc", "0.0", false},
        {"", "", false},
        {"1.-1", "1", false},
        {"1", "1.-1", true},
        {"1.+2", "1.1", true},
        {"1.+", "1.0", false},
        {"1..2", "1.1", true},       // empty pieces are left out: 1 and 2
        {".1.", "0.9", true},
        {"1.99999999999999999999", "1.5", false}, // beyond 64 bits: dropped
        {"1.9223372036854775807", "1.9223372036854775806", true},
        {"1.-9223372036854775808", "1.-9223372036854775807", false},
        {"1.٣", "1.0", false},       // digits must be ASCII
        {"1.2.0", "1.2.0", false},
    };
    for (const Case& c : cases) {
        // The strings must be read as UTF-8, since one row holds a digit outside ASCII. The answer
        // is strict: equal versions give false whichever way round they are passed.
        EXPECT_EQ(KeelUpdateStore::isVersionNewer(QString::fromUtf8(c.candidate), QString::fromUtf8(c.reference)), c.newer)
            << c.candidate << " vs " << c.reference;
    }
}

TEST(Manifest, DecodesEveryProductAndRejectsTheWholeDocumentForOneBadEntry)
{
    struct Case {
        const char* json;
        bool valid;
    };
    // Unknown keys are ignored, and null counts as absent for updatedAt and pageURL, but version,
    // notes and downloadURL must be strings. In the last row the byte 0xff makes the text invalid
    // UTF-8, which rejects the document although its structure is right.
    const Case cases[] = {
        {R"({"updatedAt":"today","products":{"pebbler":{"version":"v1.2.0","notes":"n","downloadURL":"https://x/a.zip","pageURL":"https://x/p"},
            "other":{"version":"3","notes":"o","downloadURL":"https://x/o.zip"}},"extra":1})", true},
        {R"({"products":{}})", true},
        {R"({"products":{"pebbler":{"version":"1","notes":"n","downloadURL":"d","pageURL":null,"more":[1]}}})", true},
        {R"({"updatedAt":null,"products":{}})", true},
        {R"({"products":{"pebbler":{"version":"1","notes":"n","downloadURL":"d"},"other":{"version":"1","downloadURL":"d"}}})", false},
        {R"({"products":{"pebbler":{"version":1,"notes":"n","downloadURL":"d"}}})", false},
        {R"({"products":{"pebbler":{"version":"1","notes":null,"downloadURL":"d"}}})", false},
        {R"({"products":{"pebbler":{"version":"1","notes":"n","downloadURL":"d","pageURL":5}}})", false},
        {R"({"products":{"pebbler":"1.2"}})", false},
        {R"({"updatedAt":5,"products":{}})", false},
        {R"({"products":null})", false},
        {R"({"product":{}})", false},
        {R"([{"products":{}}])", false},
        {R"({"products":{}} trailing)", false},
        {"not json at all", false},
        {"", false},
        {"{\"products\":{\"pebbler\":{\"version\":\"1\",\"notes\":\"\xff\",\"downloadURL\":\"d\"}}}", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeelVersionsManifest::decode(c.json).has_value(), c.valid) << c.json;

    // This relies on the first row of the table being the full document with every optional filled
    // in for pebbler, so that row has to stay first.
    const auto manifest = KeelVersionsManifest::decode(cases[0].json);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->updatedAt, QStringLiteral("today"));
    const KeelProductReleaseInfo pebbler = manifest->products.value(QStringLiteral("pebbler"));
    // Decoding keeps the leading v as written; dropping it is left to the users of the version.
    EXPECT_EQ(pebbler.version, QStringLiteral("v1.2.0"));
    EXPECT_EQ(pebbler.downloadURL, QStringLiteral("https://x/a.zip"));
    EXPECT_EQ(pebbler.pageURL, QStringLiteral("https://x/p"));
    EXPECT_FALSE(manifest->products.value(QStringLiteral("other")).pageURL.has_value());
}

TEST(Manifest, EncodesUnderTheSameKeysAndLeavesOutAbsentOptionals)
{
    const auto manifest = KeelVersionsManifest::decode(
        R"({"products":{"pebbler":{"version":"1","notes":"n","downloadURL":"d"}}})");
    ASSERT_TRUE(manifest);
    const QByteArray encoded = manifest->encode();
    // An absent optional must leave no key at all, not even one with a null value, so the raw
    // bytes are searched for the names.
    EXPECT_FALSE(encoded.contains("updatedAt"));
    EXPECT_FALSE(encoded.contains("pageURL"));
    // Both sides are optionals and the left one must hold a value to match, so this fails on a
    // document that can't be decoded as well as on one that lost something.
    EXPECT_EQ(KeelVersionsManifest::decode(encoded), manifest);
}
