#include "ClipItem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace std::string_literals;

namespace {

ClipItem sample()
{
    return ClipItem("5A1C-0B", QString::fromUtf16(u"a/b \"q\" \\ \n\t\r\b\f\u0001\u001F\u007F é 🇩🇪 \u2028"),
                    "Pebbler", "com.orvane.pebbler", 1700000000.25, 1700000001.5, 3, true, false, true, "text");
}

TEST(ClipJson, EncodesTheExactByteFormat)
{
    ClipItem item = sample();
    item.imagePath = "/home/u/.local/share/pebbler/images/5A1C-0B.png";
    item.aiSummary = "";
    const std::string expected =
        R"({"id":"5A1C-0B","text":"a\/b \"q\" \\ \n\t\r\b\f\u0001\u001f)"
        "\x7f \xc3\xa9 \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa \xe2\x80\xa8"
        R"(","sourceApp":"Pebbler","sourceBundleId":"com.orvane.pebbler","createdAt":1700000000.25,)"
        R"("lastCopiedAt":1700000001.5,"copyCount":3,"isPinned":true,"isSecret":false,"wasCleaned":true,)"
        R"("category":"text","imagePath":"\/home\/u\/.local\/share\/pebbler\/images\/5A1C-0B.png","aiSummary":""})";
    EXPECT_EQ(ClipJson::encode(item), expected);
    EXPECT_EQ(ClipJson::decode(expected), item);
}

// A long text is encoded a piece at a time: a character of two UTF-16 units across a piece's end,
// a lone surrogate and an escape at the seam come out as in one piece.
TEST(ClipJson, ALongTextEncodesAsOnePieceWouldAcrossPieceEnds)
{
    for (const qsizetype before : {65535, 65534, 65536, 131071}) {
        SCOPED_TRACE(before);
        ClipItem item = sample();
        item.text = QString(before, u'a') + QString::fromUtf16(u"😀\n") + QChar(0xD800) + QStringLiteral("/end");
        const std::optional<std::string> json = ClipJson::encode(item);
        ASSERT_TRUE(json);
        // A lone surrogate becomes what Qt's UTF-8 encoder makes of it in a whole text.
        const std::string lone = QString(QChar(0xD800)).toUtf8().toStdString();
        const std::string expected = std::string(size_t(before), 'a') + "\xf0\x9f\x98\x80\\n" + lone + "\\/end";
        EXPECT_NE(json->find(expected), std::string::npos);
        const std::optional<ClipItem> back = ClipJson::decode(*json);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->text.left(before + 3), item.text.left(before + 3));
    }
}

TEST(ClipJson, TimesUseTheShortestPlainFormThatReadsBackExactly)
{
    struct Case {
        double value;
        const char* written;
    };
    const Case cases[] = {
        {0, "0"},
        {1700000000, "1700000000"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {-2.5, "-2.5"},
        {1735689600.123456, "1735689600.123456"},
    };
    for (const Case& c : cases) {
        ClipItem item = sample();
        item.createdAt = c.value;
        const auto json = ClipJson::encode(item);
        ASSERT_TRUE(json);
        EXPECT_NE(json->find(std::string("\"createdAt\":") + c.written + ","), std::string::npos) << *json;
    }
    // Every written time reads back to the same bits, extremes included.
    for (double value : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                         std::numeric_limits<double>::min(), -0.0, 1.0 / 3.0, 1733000000.000001}) {
        ClipItem item = sample();
        item.lastCopiedAt = value;
        const auto json = ClipJson::encode(item);
        ASSERT_TRUE(json);
        const auto at = json->find("\"lastCopiedAt\":") + 15;
        const std::string written = json->substr(at, json->find(',', at) - at);
        EXPECT_EQ(written.find_first_of("eE"), std::string::npos) << written;
        const auto back = ClipJson::decode(*json);
        ASSERT_TRUE(back) << *json;
        EXPECT_EQ(std::signbit(back->lastCopiedAt), std::signbit(value));
        EXPECT_EQ(back->lastCopiedAt, value);
    }
}

TEST(ClipJson, NonFiniteTimeFailsTheEncode)
{
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        ClipItem item = sample();
        item.lastCopiedAt = bad;
        EXPECT_FALSE(ClipJson::encode(item));
        EXPECT_FALSE(ClipJson::encodeArray({sample(), item}));
    }
}

constexpr const char* kMinimal =
    R"({"id":"A","text":"t","sourceApp":"S","sourceBundleId":"","createdAt":1,"lastCopiedAt":2.5,)"
    R"("copyCount":1,"isPinned":false,"isSecret":false,"wasCleaned":false,"category":"text")";

std::string minimalWith(const std::string& extra)
{
    return std::string(kMinimal) + extra + "}";
}

TEST(ClipJson, DecodesOptionalKeysAsNothingWhenMissingOrNullAndIgnoresUnknownKeys)
{
    const auto plain = ClipJson::decode(minimalWith(""));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->imagePath || plain->filePath || plain->ocrText || plain->windowTitle || plain->aiSummary
                 || plain->imageDimensions);
    EXPECT_EQ(ClipJson::encode(*plain), minimalWith(""));

    const auto withNull = ClipJson::decode(minimalWith(R"(,"ocrText":null,"unknown":[1,{"x":2}],"filePath":"\/f")"));
    ASSERT_TRUE(withNull);
    EXPECT_FALSE(withNull->ocrText);
    EXPECT_EQ(withNull->filePath, QString("/f"));

    // Key order carries no meaning.
    const auto reordered = ClipJson::decode(
        R"({"category":"code","wasCleaned":true,"isSecret":true,"isPinned":true,"copyCount":9,)"
        R"("lastCopiedAt":4,"createdAt":3,"sourceBundleId":"b","sourceApp":"a","text":"x","id":"I"})");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(*reordered, ClipItem("I", "x", "a", "b", 3, 4, 9, true, true, true, "code"));
}

// The minimal object's values hold no comma, so a key's pair ends at the next comma or brace.
std::string withoutKey(std::string object, const std::string& key)
{
    const auto at = object.find("\"" + key + "\":");
    const auto end = object.find_first_of(",}", at);
    if (object[end] == ',')
        object.erase(at, end - at + 1);
    else
        object.erase(at - 1, end - at + 1);
    return object;
}

TEST(ClipJson, StrictDecodingRejectsMissingKeysAndWrongTypes)
{
    const std::string full = minimalWith("");
    // Each required key removed in turn.
    for (const char* key : {"id", "text", "sourceApp", "sourceBundleId", "createdAt", "lastCopiedAt", "copyCount",
                            "isPinned", "isSecret", "wasCleaned", "category"}) {
        EXPECT_FALSE(ClipJson::decode(withoutKey(full, key))) << key;
    }
    const char* const badObjects[] = {
        R"({"id":1,"text":"t","sourceApp":"S","sourceBundleId":"","createdAt":1,"lastCopiedAt":2,"copyCount":1,"isPinned":false,"isSecret":false,"wasCleaned":false,"category":"text"})",
        R"({"id":"A","text":"t","sourceApp":"S","sourceBundleId":"","createdAt":"1","lastCopiedAt":2,"copyCount":1,"isPinned":false,"isSecret":false,"wasCleaned":false,"category":"text"})",
        R"({"id":"A","text":"t","sourceApp":"S","sourceBundleId":"","createdAt":1,"lastCopiedAt":2,"copyCount":1.5,"isPinned":false,"isSecret":false,"wasCleaned":false,"category":"text"})",
        R"({"id":"A","text":"t","sourceApp":"S","sourceBundleId":"","createdAt":1,"lastCopiedAt":2,"copyCount":1,"isPinned":0,"isSecret":false,"wasCleaned":false,"category":"text"})",
        R"({"id":"A","text":null,"sourceApp":"S","sourceBundleId":"","createdAt":1,"lastCopiedAt":2,"copyCount":1,"isPinned":false,"isSecret":false,"wasCleaned":false,"category":"text"})",
        R"({"id":"A","text":"t","sourceApp":"S","sourceBundleId":"","createdAt":1e999,"lastCopiedAt":2,"copyCount":1,"isPinned":false,"isSecret":false,"wasCleaned":false,"category":"text"})",
        R"({"id":"A","text":"t","sourceApp":"S","sourceBundleId":"","createdAt":1,"lastCopiedAt":2,"copyCount":9223372036854775808,"isPinned":false,"isSecret":false,"wasCleaned":false,"category":"text"})",
    };
    for (const char* bad : badObjects)
        EXPECT_FALSE(ClipJson::decode(bad)) << bad;
    // A present optional key of the wrong type fails as well.
    for (const char* extra : {R"(,"imagePath":5)", R"(,"ocrText":false)", R"(,"aiSummary":["x"])", R"(,"windowTitle":{})"})
        EXPECT_FALSE(ClipJson::decode(minimalWith(extra))) << extra;
    // Not an object, not JSON, trailing garbage.
    for (const char* bad : {"", "[]", "null", "\"x\"", "{", "{} {}", "\xff"})
        EXPECT_FALSE(ClipJson::decode(bad)) << bad;
    // A whole-number count written as a float is still a count.
    const auto floatCount = ClipJson::decode(R"({"id":"A","text":"t","sourceApp":"S","sourceBundleId":"","createdAt":1,"lastCopiedAt":2,"copyCount":4.0,"isPinned":false,"isSecret":false,"wasCleaned":false,"category":"text"})");
    ASSERT_TRUE(floatCount);
    EXPECT_EQ(floatCount->copyCount, 4);
}

TEST(ClipJson, ArraysRoundTripAndDecodeAllOrNothing)
{
    ClipItem second = sample();
    second.id = "B";
    second.ocrText = "recognised";
    second.copyCount = std::numeric_limits<qint64>::min();
    const std::vector<ClipItem> items = {sample(), second};
    const auto json = ClipJson::encodeArray(items);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->front(), '[');
    EXPECT_EQ(ClipJson::decodeArray(*json), items);
    EXPECT_EQ(ClipJson::encodeArray({}), "[]");
    EXPECT_EQ(ClipJson::decodeArray("[]"), std::vector<ClipItem>());

    const std::string oneBad = "[" + minimalWith("") + "," + minimalWith(R"(,"filePath":1)") + "]";
    EXPECT_FALSE(ClipJson::decodeArray(oneBad));
    EXPECT_FALSE(ClipJson::decodeArray(minimalWith("")));
    EXPECT_FALSE(ClipJson::decodeArray("[1]"));
}

TEST(ClipJson, EveryStringFieldKeepsALeadingByteOrderMark)
{
    const QString bom(QChar(0xFEFF));
    ClipItem item(bom + "text", bom + "text", bom + "app", bom + "bundle", 1.0, 2.0, 1, false, false, false,
                  bom + "category");
    item.imagePath = bom + "image";
    item.filePath = bom + "file";
    item.ocrText = bom + "ocr";
    item.windowTitle = bom + "title";
    item.aiSummary = bom + "summary";
    item.imageDimensions = bom + "1x1";
    const auto json = ClipJson::encodeArray({item});
    ASSERT_TRUE(json);
    EXPECT_EQ(ClipJson::decodeArray(*json), std::vector<ClipItem>{item});

    // Several marks, a mark alone, and a mark written as an escape by another program.
    for (const QString& text : {bom + bom + "two marks", bom}) {
        item.text = text;
        const auto again = ClipJson::encodeArray({item});
        ASSERT_TRUE(again);
        EXPECT_EQ(ClipJson::decodeArray(*again), std::vector<ClipItem>{item}) << *again;
    }
    const auto escaped = ClipJson::decode(minimalWith(R"(,"aiSummary":"\ufeffx")"));
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->aiSummary, bom + "x");
}

TEST(ClipJson, TheWholeFileMustBeStrictJson)
{
    const std::string clip = minimalWith("");
    // Accepted: a byte-order mark before the array, white space around it, any well-formed value under
    // an unknown key, and a repeated key, whose later pair counts.
    struct Accepted {
        std::string file;
        QString text;
    };
    const Accepted accepted[] = {
        {"\xEF\xBB\xBF[" + clip + "]", "t"},
        {" \n\t[" + clip + "]\r\n ", "t"},
        {"[" + minimalWith(R"(,"x":{"a":[true,false,null,-1.5e3,"\u00e9\ud83d\ude00"]},"y":1000000000000000000000000)") + "]", "t"},
        {"[" + minimalWith(R"(,"text":"later")") + "]", "later"},
        {R"([{"text":5,"id":"A","sourceApp":"S","sourceBundleId":"","createdAt":1,"lastCopiedAt":2.5,"copyCount":1,)"
         R"("isPinned":false,"isSecret":false,"wasCleaned":false,"category":"text","text":"fixed"}])",
         "fixed"},
    };
    for (const Accepted& a : accepted) {
        const auto items = ClipJson::decodeArray(a.file);
        ASSERT_TRUE(items) << a.file;
        ASSERT_EQ(items->size(), 1u);
        EXPECT_EQ(items->front().text, a.text) << a.file;
    }
    const std::string rejected[] = {
        "[" + clip + ",]",
        "[" + clip + " " + clip + "]",
        "[" + clip,
        "[" + clip + "]]",
        "[" + clip + "] []",
        "[" + clip + "]\0"s,
        "[" + minimalWith(R"(,"x":tru)") + "]",
        "[" + minimalWith(R"(,"x":[1 2])") + "]",
        "[" + minimalWith(R"(,"x":01)") + "]",
        "[" + minimalWith(R"(,"x":"\ud800")") + "]",
        "[" + minimalWith(R"(,"x":"\q")") + "]",
        "[" + minimalWith(",\"x\":\"raw\ttab\"") + "]",
        "[" + minimalWith(",\"x\":\"\xC0\xAF\"") + "]",
        "[" + minimalWith(R"(,"text":"t")") + "," + minimalWith(R"(,"text":5)") + "]",
        "\xEF\xBB[" + clip + "]",
    };
    for (const std::string& bad : rejected)
        EXPECT_FALSE(ClipJson::decodeArray(bad)) << bad;
}

TEST(ClipJson, HostileInputFailsWithoutCrashing)
{
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_FALSE(ClipJson::decodeArray(deep));
    EXPECT_FALSE(ClipJson::decode(std::string(200000, '{')));
    const std::string deepOptional = minimalWith(R"(,"ocrText":)" + std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_FALSE(ClipJson::decode(deepOptional));
    EXPECT_FALSE(ClipJson::decodeArray(std::string(10'000'000, ' ')));
}

}
