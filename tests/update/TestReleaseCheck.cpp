/*
 * Drives real update stores against a small local HTTP server and checks what a release check
 * leaves behind: whether a newer release is announced, with which version, notes and download
 * address, and what the status text says. Outside the simulation, a store queues a silent check of
 * its own when it is built, so tests let that one end before they start or judge another. Answers
 * therefore have to be on the server before the store is constructed. The store looks at two
 * paths, and asks the second only when the first gives no usable entry.
 */
#include "UpdateTestSupport.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Waits for the check that the store's construction queued: it starts and ends on later event rounds.
void waitForFirstCheck(KeelUpdateStore& store)
{
    // The slot holds its own share of the counter, so the counter lives as long as the connection
    // does.
    auto changes = std::make_shared<int>(0);
    // Call this straight after the construction, before any event is processed; otherwise the
    // queued check may have signalled already and the wait would run out.
    const auto connection = QObject::connect(&store, &KeelUpdateStore::checkingForUpdatesChanged, [changes] { ++*changes; });
    EXPECT_EQ(*changes, 0); // not during the construction
    // The flag alone can't tell "not yet started" from "ended", as it is false in both. Two
    // changes, up and down again, show that the check really ran.
    EXPECT_TRUE(waitFor([&] { return *changes >= 2 && !store.checkingForUpdates(); }));
    QObject::disconnect(connection);
}

// The two places of the manifest, in the order the store asks them. The server takes them without
// a leading slash, while its list of requests shows them with one.
const QString kFirst = QStringLiteral("releases/versions.json");
const QString kSecond = QStringLiteral("api/releases/versions");

// Works on its own copy, so that limits can be set within the initialiser of Check, where no
// separate statement fits.
KeelUpdateConfig withLimits(KeelUpdateConfig config, const KeelUpdateLimits& limits)
{
    config.limits = limits;
    return config;
}

// The order of the members matters: the store's initialiser calls opened.recorder(), so opened
// must be constructed first, and it is destroyed only after the store.
struct Check {
    OpenedURLs opened;
    std::unique_ptr<KeelUpdateStore> store;

    explicit Check(const QString& site, const QString& version = QStringLiteral("1.1"),
                   const KeelUpdateLimits& limits = KeelUpdateLimits{})
        : store(std::make_unique<KeelUpdateStore>(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"),
                                                  version, withLimits(testConfig(site), limits)))
    {
        // The construction's own silent check runs first; the tests start theirs on a settled store.
        waitForFirstCheck(*store);
    }

    // Runs one more check to its end. The flag must be up as soon as checkForUpdates returns and
    // down once the callback has been seen. A failed ASSERT leaves only this method, and the
    // calling test goes on.
    void run(bool silent)
    {
        bool done = false;
        store->checkForUpdates(silent, [&done] { done = true; });
        EXPECT_TRUE(store->checkingForUpdates());
        ASSERT_TRUE(waitFor([&done] { return done; }));
        EXPECT_FALSE(store->checkingForUpdates());
    }
};

} // namespace

TEST(UpdateStore, StartsIdleWithTheGivenOrBundleOrFallbackVersionAndSchedulesSixHourlyChecks)
{
    OpenedURLs opened;
    // An empty version that was passed is still a given one and is kept; only nullopt makes the
    // store look at the bundle's version, and after that at the fallback.
    KeelUpdateStore given(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"), QString(), testConfig({}));
    EXPECT_EQ(given.currentVersion(), QString());
    KeelUpdateStore bundle(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"), std::nullopt, testConfig({}));
    EXPECT_EQ(bundle.currentVersion(), QStringLiteral("1.0.0"));
    KeelUpdateConfig noVersion = testConfig({});
    noVersion.bundleVersion.clear();
    KeelUpdateStore fallback(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"), std::nullopt, noVersion);
    EXPECT_EQ(fallback.currentVersion(), QStringLiteral("0.9.0"));

    EXPECT_FALSE(bundle.isOutOfDate());
    EXPECT_FALSE(bundle.availableVersion());
    EXPECT_FALSE(bundle.checkingForUpdates()); // the first check waits until the creator's work is done
    EXPECT_TRUE(bundle.updateStatusText().isEmpty());
    const auto* timer = bundle.findChild<QTimer*>(QStringLiteral("updateTimer"));
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    // Six hours are 21600 seconds, and the timer counts in milliseconds.
    EXPECT_EQ(timer->interval(), 21600 * 1000);
    EXPECT_FALSE(timer->isSingleShot());

    // With no site (developer builds) the check reaches nothing and, being silent, changes nothing.
    waitForFirstCheck(bundle);
    EXPECT_TRUE(bundle.updateStatusText().isEmpty());
    EXPECT_TRUE(opened.urls->isEmpty());
}

TEST(UpdateStore, SimulatesAnOutOfDateReleaseWithoutAnyRequestOrTimer)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.isRunning());
    // The server offers the very version the stores below run as, so a real check ends with "Up to
    // date" and the simulated state can't be mistaken for its outcome.
    server.put(kFirst, manifestJson(QStringLiteral("1.0"), QStringLiteral("x.zip")));

    struct Case {
        QByteArray variable;
        QStringList arguments;
        bool simulated;
    };
    // The variable counts only when it is exactly "1", so "01" and "true" do nothing. The argument
    // must match as a whole too, and it works even when the variable says "0".
    const Case cases[] = {
        {"1", {}, true},
        {"true", {}, false},
        {"01", {}, false},
        {"", {}, false},
        {"0", {QStringLiteral("pebbler"), QStringLiteral("--simulate-out-of-date")}, true},
        {{}, {QStringLiteral("--simulate-out-of-date")}, true}, // the program's own path counts as an argument
        {{}, {QStringLiteral("--simulate-out-of-date=1")}, false},
    };
    for (const Case& c : cases) {
        // A null array stands for a variable that isn't set, while the "" row is empty but not
        // null and so sets the variable to an empty value.
        if (c.variable.isNull())
            qunsetenv("KEEL_SIMULATE_OUT_OF_DATE");
        else
            qputenv("KEEL_SIMULATE_OUT_OF_DATE", c.variable);
        KeelUpdateConfig config = testConfig(server.site());
        config.arguments = c.arguments;
        OpenedURLs opened;
        KeelUpdateStore store(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"), QStringLiteral("1.0"), config);
        // The environment belongs to the whole process, so the variable goes away before anything
        // can fail. The expectations after this also show that the choice was made during the
        // construction.
        qunsetenv("KEEL_SIMULATE_OUT_OF_DATE");
        SCOPED_TRACE(c.variable.constData());
        EXPECT_EQ(store.isOutOfDate(), c.simulated);
        EXPECT_EQ(store.findChild<QTimer*>() == nullptr, c.simulated);
        // No event has been processed since the construction, so the store's own check hasn't sent
        // anything yet and will show up as exactly one request more.
        const qsizetype requestsBefore = server.requests().size();
        if (!c.simulated) {
            waitForFirstCheck(store);
            EXPECT_EQ(server.requests().size(), requestsBefore + 1);
            EXPECT_EQ(store.updateStatusText(), QStringLiteral("Up to date (v1.0)"));
        } else {
            // There is no signal to wait for when nothing should happen, so events are processed
            // for a while to give an unwanted request time to arrive.
            QTest::qWait(300);
            EXPECT_EQ(server.requests().size(), requestsBefore);
            // The simulated release 0.9.9 is lower than the running 1.0: the simulation announces
            // it without comparing. Its status text also has a form of its own, with an arrow
            // between the versions.
            EXPECT_EQ(store.availableVersion(), QStringLiteral("0.9.9"));
            EXPECT_FALSE(store.updateNotes().isEmpty());
            EXPECT_EQ(store.updateDownloadURL(), server.site() + QStringLiteral("/api/download?platform=pebbler-zip"));
            EXPECT_EQ(store.updateStatusText(), QStringLiteral("Out of date (v1.0 -> v0.9.9 available)"));
        }
    }

    // In the simulation a manual check is real: a manifest without a newer release ends it.
    qputenv("KEEL_SIMULATE_OUT_OF_DATE", "1");
    OpenedURLs opened;
    KeelUpdateStore store(opened.recorder(), QStringLiteral("pebbler"), QStringLiteral("Pebbler"), QStringLiteral("1.0"),
                          testConfig(server.site()));
    qunsetenv("KEEL_SIMULATE_OUT_OF_DATE");
    EXPECT_TRUE(store.isOutOfDate());
    bool done = false;
    store.checkForUpdates(false, [&done] { done = true; });
    ASSERT_TRUE(waitFor([&done] { return done; }));
    EXPECT_FALSE(store.isOutOfDate());
    EXPECT_EQ(store.updateStatusText(), QStringLiteral("Up to date (v1.0)"));
}

TEST(ReleaseCheck, TriesTheSecondAddressWhenTheFirstGivesNoEntry)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.isRunning());
    const QByteArray newer = manifestJson(QStringLiteral("v1.2.0"), QStringLiteral("https://example.invalid/p.zip"), QStringLiteral("Search got faster."));
    struct Case {
        const char* name;
        std::optional<QByteArray> first; // nothing: 404
    };
    // Each row spoils the first address in another way. In the last one pebbler's own entry is
    // complete, but the bad entry beside it makes the whole document unusable.
    const Case cases[] = {
        {"404", std::nullopt},
        {"not JSON", QByteArray("<html>down for maintenance</html>")},
        {"no pebbler entry", QByteArray(R"({"products":{"other":{"version":"9","notes":"n","downloadURL":"d"}}})")},
        {"a malformed other entry", QByteArray(R"({"products":{"pebbler":{"version":"1.2.0","notes":"n","downloadURL":"d"},"other":{"version":"9"}}})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One server serves all the rows, so the first path has to be replaced or removed each
        // time, or the answer of the row before would still stand.
        if (c.first)
            server.put(kFirst, *c.first);
        else
            server.remove(kFirst);
        server.put(kSecond, newer);
        Check check(server.site());
        check.run(true);
        EXPECT_TRUE(check.store->isOutOfDate());
        // The manifest says "v1.2.0", but the store gives the version without the v and adds one
        // itself in the status text.
        EXPECT_EQ(check.store->availableVersion(), QStringLiteral("1.2.0"));
        EXPECT_EQ(check.store->updateNotes(), QStringLiteral("Search got faster."));
        // The last row's first answer names the same version with the address "d", so it is this
        // address that proves the second answer was used.
        EXPECT_EQ(check.store->updateDownloadURL(), QStringLiteral("https://example.invalid/p.zip"));
        EXPECT_EQ(check.store->updateStatusText(), QStringLiteral("Out of date: v1.2.0 available (you have v1.1)"));
    }

    // The second address is not asked once the first gave an entry.
    server.put(kFirst, newer);
    server.remove(kSecond);
    // Taken before the store is built, so the requests looked at below cover both its own silent
    // check and the manual one.
    const qsizetype before = server.requests().size();
    Check check(server.site());
    check.run(false);
    EXPECT_TRUE(check.store->isOutOfDate());
    const QStringList requests = server.requests().mid(before);
    EXPECT_EQ(requests.filter(QStringLiteral("/api/releases/versions")).size(), 0);
}

TEST(ReleaseCheck, SameOrOlderVersionsSayUpToDateAndKeepTheLastNotes)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.isRunning());
    server.put(kFirst, manifestJson(QStringLiteral("2.0"), QStringLiteral("https://x/2.zip"), QStringLiteral("Two.")));
    Check check(server.site());
    check.run(true);
    ASSERT_TRUE(check.store->isOutOfDate());

    // Against the running 1.1 these are the same version, the same with a v and a trailing zero,
    // an older one, and one without any number, which can't be newer.
    for (const char* version : {"1.1", "v1.1.0", "1.0", "no number"}) {
        SCOPED_TRACE(version);
        server.put(kFirst, manifestJson(QString::fromUtf8(version), QStringLiteral("https://x/1.zip"), QStringLiteral("One.")));
        check.run(true); // silent checks set the status text too when they got an answer
        EXPECT_FALSE(check.store->isOutOfDate());
        EXPECT_FALSE(check.store->availableVersion());
        EXPECT_EQ(check.store->updateStatusText(), QStringLiteral("Up to date (v1.1)"));
        // Only the announcement is withdrawn. Notes and download address are still those of 2.0,
        // not the "One." and 1.zip that the latest answer carried.
        EXPECT_EQ(check.store->updateNotes(), QStringLiteral("Two."));
        EXPECT_EQ(check.store->updateDownloadURL(), QStringLiteral("https://x/2.zip"));
    }
}

TEST(ReleaseCheck, AManualCheckThatGotNoEntrySaysItCouldNotCheckAndASilentOneChangesNothing)
{
    // A port nothing listens on (every connection refused), and a server that is up but has no manifest
    // at either address.
    LocalHttpServer server;
    ASSERT_TRUE(server.isRunning());
    struct Case {
        const char* name;
        QString site;
    };
    const Case cases[] = {{"refused", deadSite()}, {"no manifest", server.site()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Check check(c.site);
        check.run(true);
        EXPECT_TRUE(check.store->updateStatusText().isEmpty());

        QStringList texts;
        // Reads the text at the moment of each signal, so that the passing "Checking" text is
        // caught as well as the final one, and in order.
        const auto record = QObject::connect(check.store.get(), &KeelUpdateStore::updateStatusTextChanged,
                                             [&] { texts.append(check.store->updateStatusText()); });
        check.run(false);
        EXPECT_EQ(texts, QStringList({QStringLiteral("Checking for Pebbler updates..."),
                                      QStringLiteral("Could not check for updates (v1.1)")}));
        // The slot refers to texts, which is destroyed before check, and the silent check that
        // follows isn't meant to be recorded.
        QObject::disconnect(record);

        // A silent failure leaves an earlier outcome as it was.
        check.run(true);
        EXPECT_EQ(check.store->updateStatusText(), QStringLiteral("Could not check for updates (v1.1)"));
        EXPECT_FALSE(check.store->isOutOfDate());
    }

    // A newer release found earlier stays announced through a failed manual check; once the server
    // answers again, the outcome is the usual one.
    server.put(kFirst, manifestJson(QStringLiteral("1.2"), QStringLiteral("https://x/1.2.zip"), QStringLiteral("Two.")));
    Check check(server.site());
    // No run is needed here: the silent check of the construction has already found 1.2.
    ASSERT_TRUE(check.store->isOutOfDate());
    server.remove(kFirst);
    check.run(false);
    EXPECT_EQ(check.store->updateStatusText(), QStringLiteral("Could not check for updates (v1.1)"));
    EXPECT_TRUE(check.store->isOutOfDate());
    EXPECT_EQ(check.store->availableVersion(), QStringLiteral("1.2"));
    EXPECT_EQ(check.store->updateDownloadURL(), QStringLiteral("https://x/1.2.zip"));
    server.put(kFirst, manifestJson(QStringLiteral("1.1"), QStringLiteral("https://x/1.1.zip")));
    check.run(false);
    EXPECT_EQ(check.store->updateStatusText(), QStringLiteral("Up to date (v1.1)"));
    EXPECT_FALSE(check.store->isOutOfDate());
}

TEST(ReleaseCheck, OverlappingChecksBothEndAndTheFlagDropsWithTheFirst)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.isRunning());
    server.put(kFirst, manifestJson(QStringLiteral("1.5"), QStringLiteral("https://x/a.zip")));
    Check check(server.site());
    int ended = 0;
    bool flagAtFirstEnd = true;
    // Counts the ends without assuming which of the two checks is first, and notes the flag from
    // inside the first callback.
    const auto onEnd = [&] {
        if (++ended == 1)
            flagAtFirstEnd = check.store->checkingForUpdates();
    };
    check.store->checkForUpdates(false, onEnd);
    // No event is processed between the two calls, so the first check is still under way when the
    // second starts.
    check.store->checkForUpdates(true, onEnd);
    ASSERT_TRUE(waitFor([&] { return ended == 2; }));
    // The flag is shared and isn't a count of running checks: the first end clears it, before its
    // callback is called, even while the other check goes on.
    EXPECT_FALSE(flagAtFirstEnd);
    EXPECT_TRUE(check.store->isOutOfDate());
}

TEST(ReleaseCheck, OnlyHttpsOrThisMachineIsFetchedAndTheBoundsKeepTheirValues)
{
    struct Case {
        const char* address;
        bool fetchable;
    };
    // Plain http passes only for this machine, and the host is matched as a whole:
    // 127.0.0.1.example.org merely begins like a loopback address. Other schemes are refused,
    // local files included.
    const Case cases[] = {
        {"https://example.org/releases/versions.json", true},
        {"http://example.org/releases/versions.json", false},
        {"http://127.0.0.1:8080/x.zip", true},
        {"http://localhost/x.zip", true},
        {"http://[::1]:8080/x.zip", true},
        {"http://127.0.0.1.example.org/x.zip", false},
        {"file:///tmp/Pebbler.zip", false},
        {"ftp://example.org/Pebbler.zip", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeelUpdateStore::isFetchable(QUrl(QString::fromLatin1(c.address))), c.fetchable) << c.address;

    // Built with no values given, so these are the defaults a store gets when its configuration
    // sets no limits; changing one of them has to be done here too.
    const KeelUpdateLimits limits;
    EXPECT_EQ(limits.manifestTimeoutMs, 8000);
    EXPECT_EQ(limits.downloadStallTimeoutMs, 60000);
    EXPECT_EQ(limits.maxManifestBytes, 1024 * 1024);
    EXPECT_EQ(limits.maxDownloadBytes, 512LL * 1024 * 1024);
    // The LL is needed: 2 * 1024 * 1024 * 1024 is 2147483648, one more than a 32-bit int can hold.
    EXPECT_EQ(limits.maxExtractedBytes, 2LL * 1024 * 1024 * 1024);
    EXPECT_EQ(limits.maxExtractedEntries, 100000);
}

TEST(ReleaseCheck, AnAnswerLongerThanAnyManifestOrTooLateGoesToTheSecondAddress)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.isRunning());
    server.put(kSecond, manifestJson(QStringLiteral("1.2.0"), QStringLiteral("https://x/second.zip")));
    const QByteArray first = manifestJson(QStringLiteral("9.0"), QStringLiteral("https://x/first.zip"));
    struct Case {
        const char* name;
        qsizetype size; // the first answer, padded with white space
        const char* used;
    };
    // The bound is inclusive: 1048576 bytes are still read and give 9.0, while 1048577 make the
    // store turn to the second address and its 1.2.0.
    const Case cases[] = {
        {"exactly the bound", 1024 * 1024, "9.0"},
        {"one byte more", 1024 * 1024 + 1, "1.2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // White space after the document leaves the JSON valid, so the length is the only thing
        // that differs between the rows.
        server.put(kFirst, first + QByteArray(c.size - first.size(), ' '));
        Check check(server.site());
        check.run(true);
        EXPECT_EQ(check.store->availableVersion(), QString::fromLatin1(c.used));
    }

    // A first address that never answers is given up after the time-out.
    server.put(kFirst, first);
    server.hold(kFirst);
    KeelUpdateLimits quick;
    // The held address is waited for twice, by the construction's check and by the manual one:
    // about 0.6 seconds in all with this limit, against 16 with the default of 8000 ms.
    quick.manifestTimeoutMs = 300;
    Check check(server.site(), QStringLiteral("1.1"), quick);
    check.run(false);
    EXPECT_EQ(check.store->availableVersion(), QStringLiteral("1.2.0"));
}
