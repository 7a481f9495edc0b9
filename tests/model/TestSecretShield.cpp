#include "SecretShield.h"

#include <gtest/gtest.h>

namespace {

TEST(SecretShield, PasswordManagerSourcesAreAlwaysSecret)
{
    for (const char* source : {"com.bitwarden.desktop", "com.Bitwarden.desktop", "com.1password.1password",
                               "com.apple.keychainaccess", "KEYCHAIN"}) {
        EXPECT_TRUE(SecretShield::isSensitive("ab", source)) << source;
        EXPECT_TRUE(SecretShield::isSensitive("", source)) << source;
    }
    EXPECT_FALSE(SecretShield::isSensitive("just an ordinary sentence here", "org.example.editor"));
}

TEST(SecretShield, ACopyThePlatformKnowsAsAPasswordManagersIsAlwaysSecret)
{
    // KeePassXC's class names no password manager; its copies carry the platform's mark.
    EXPECT_TRUE(SecretShield::isSensitive("ab", "KeePassXC", true));
    EXPECT_TRUE(SecretShield::isSensitive("", "", true));
    EXPECT_TRUE(SecretShield::isSensitive(QString(13000, QLatin1Char('x')), "org.example.editor", true));
    EXPECT_FALSE(SecretShield::isSensitive("hunter2 is my password", "KeePassXC", false));
}

TEST(SecretShield, FindsEachTokenKindAnywhereInTheText)
{
    // Most kinds at their shortest. The shortest of all, the AKIA key, has 20 characters: the lower
    // bound of 16 characters on the text never decides an answer, so no case stands for it.
    const QString tokens[] = {
        "sk-" + QString(20, u'a'),
        "sk-proj_AB-cd" + QString(10, u'9'),
        "ghp_" + QString(20, u'Z'),
        "github_pat_11ABCDEFG_" + QString(10, u'x'),
        "xoxb-1234-5678-abcdefgh",
        "xoxs-" + QString(18, u'-'),
        "AIza" + QString(32, u'_'),
        "AKIAIOSFODNN7EXAMPLE",
        "AKIAIOSFODNN7EXAMPLEXYZ",
        "-----BEGIN PRIVATE KEY-----",
        "-----BEGIN RSA PRIVATE KEY-----",
        "-----BEGIN OPENSSH PRIVATE KEY-----",
        "eyJhbGciOiJIUzI1NiIsInR5cCI6.eyJzdWIiOiIxMjM0NTY3ODkwIiwib.SflKxwRJSMeKKF2QT4fwpMeJf36",
    };
    for (const QString& token : tokens) {
        EXPECT_TRUE(SecretShield::isSensitive("my key is " + token + " keep it safe", "")) << token.toStdString();
        EXPECT_TRUE(SecretShield::isSensitive(token + "            ", "")) << token.toStdString();
    }
}

TEST(SecretShield, TokenBehindTextThatExhaustsTheSearchIsStillSecret)
{
    // Every "eyJ" starts a token candidate that runs to the blank, so the search does quadratic work.
    const QString jwt = "eyJhbGciOiJIUzI1NiIsInR5cCI6.eyJzdWIiOiIxMjM0NTY3ODkwIiwib.SflKxwRJSMeKKF2QT4fwpMeJf36";
    for (const int repeats : {2000, 3000, 3950})
        EXPECT_TRUE(SecretShield::isSensitive(QStringLiteral("eyJ").repeated(repeats) + " " + jwt, "")) << repeats;
}

TEST(SecretShield, NearMissesAreNoSecrets)
{
    const QString nearMisses[] = {
        "SK-" + QString(20, u'a'),
        "sk-" + QString(19, u'a') + " and more words",
        "ghp_" + QString(19, u'Z') + "!!!!!!",
        "xoxq-" + QString(18, u'a'),
        "xoxb-" + QString(17, u'a'),
        "AIza" + QString(31, u'a') + "!",
        "AKIAIOSFODNN7EXAMPL and text",
        "akiaIOSFODNN7EXAMPLE",
        "-----BEGIN PUBLIC KEY-----",
        "-----BEGIN rsa PRIVATE KEY-----",
        "eyJhbGciOiJIUzI1NiIsInR5cCI6.eyJzdWIiOiIxMjM0NTY3ODkw.short",
    };
    for (const QString& text : nearMisses)
        EXPECT_FALSE(SecretShield::isSensitive(text, "")) << text.toStdString();
}

TEST(SecretShield, LengthBoundsCountTrimmedCharacters)
{
    const QString token = "AKIAIOSFODNN7EXAMPLE"; // 20 characters
    const auto padded = [&](qsizetype length) { return token + QString(length - token.size(), u'.'); };
    EXPECT_TRUE(SecretShield::isSensitive(padded(12000), ""));
    EXPECT_FALSE(SecretShield::isSensitive(padded(12001), ""));
    EXPECT_TRUE(SecretShield::isSensitive("\n\n  " + padded(12000) + " \t\n\n", ""));
    // Characters, not code units: 11990 emoji with modifiers are 11990 characters.
    EXPECT_TRUE(SecretShield::isSensitive(token + QString::fromUtf16(u"👍🏽").repeated(11980), ""));
    EXPECT_FALSE(SecretShield::isSensitive("", ""));
}

TEST(SecretShield, MaskPreviewHintsOnlyAtLongTokens)
{
    // The first 6 and last 4 characters show only where they are at most a quarter of the trimmed text.
    const QString sample = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";
    const QString bullets = QString::fromUtf16(u"••••••••");
    const QString hintBullets = QString::fromUtf16(u"••••••••••••");
    const QString lead = QString::fromUtf16(u"👍🏽🇩🇪e\u0301"); // three characters
    const QString family = QString::fromUtf16(u"👨\u200D👩\u200D👧"); // one character
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {"", bullets},
        {sample.left(10), bullets},
        {sample.left(11), bullets},
        {"Tr0ub4dor&3x", bullets}, // a password as a password manager copies it
        {sample.left(39), bullets},
        {sample.left(40), "012345" + hintBullets + "ABCD"},
        {sample.left(41), "012345" + hintBullets + "BCDE"},
        {"ghp_" + sample.left(36), "ghp_01" + hintBullets + "wxyz"},
        {"eyJhbGciOiJIUzI1NiIsInR5cCI6.eyJzdWIiOiIxMjM0NTY3ODkwIiwib.SflKxwRJSMeKKF2QT4fwpMeJf36",
         "eyJhbG" + hintBullets + "Jf36"},
        // Blanks at both ends are neither shown nor counted.
        {"  \n\t" + sample.left(40) + " \n\n", "012345" + hintBullets + "ABCD"},
        {"\n\n    " + sample.left(39) + "    \n\n", bullets},
        // Characters, not code units: 39 characters in more than 40 code units keep the bullets.
        {lead + QString(32, u'a') + "hij" + family, bullets},
        {lead + QString(33, u'a') + "hij" + family, lead + "aaa" + hintBullets + "hij" + family},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SecretShield::maskPreview(c.text), c.expected) << c.text.toStdString();
}

}
