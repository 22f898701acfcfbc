/*
 * Pins down the JSON and UUID helpers through their text forms. The JSON tests parse text and
 * compare the compact output, so they cover null removal, the nesting limit and the agreement
 * between result and error message. The UUID tests check that only the plain hyphenated form is
 * accepted and that output parses back to the same id.
 */
#include <platform/json.h>
#include <platform/uuid.h>

#include <QJsonArray>
#include <QJsonObject>

#include <gmock/gmock.h>

using namespace hfx;

TEST(PlatformJson, RemovesNullsAtEveryDepth)
{
    const auto value = Json::parse(R"({"a":null,"b":[1,null,{"c":null,"d":2}],"e":{"f":null}})");
    ASSERT_TRUE(value);
    // Only the null itself goes: "e" stays as an empty object, and array elements after a removed
    // null move up.
    EXPECT_EQ(Json::compact(*value), QByteArray(R"({"b":[1,{"d":2}],"e":{}})"));
    const auto array = Json::parse("[null,null]");
    ASSERT_TRUE(array);
    EXPECT_TRUE(array->toArray().isEmpty());
}

TEST(PlatformJson, RejectsBadTextAndDeepNesting)
{
    struct Case {
        QByteArray text;
        int maxDepth;
        bool ok;
    };
    // One level on each side of the limit of 32 used in the table.
    const QByteArray deep33 = QByteArray(33, '[') + QByteArray(33, ']');
    const QByteArray deep32 = QByteArray(32, '[') + QByteArray(32, ']');
    // Objects and arrays count as levels, scalars do not: {"a":{"b":1}} fits a depth of 2, while
    // an empty object in place of the 1 is a third level and fails.
    const Case cases[] = {
        {"", 32, false},
        {"{", 32, false},
        {"{\"a\":}", 32, false},
        {"nul", 32, false},
        {"{} x", 32, false},
        {"{}\r\n{}", 32, false},
        {"{}", 32, true},
        {"[]", 32, true},
        {"{\"a\":1}\r\n", 32, true}, // a control line with its delimiter
        {deep32, 32, true},
        {deep33, 32, false},
        {R"({"a":{"b":1}})", 2, true},
        {R"({"a":{"b":{}}})", 2, false},
        {R"([1,[2,[3]]])", 3, true},
        {R"([1,[2,[3]]])", 2, false},
    };
    for (const Case& c : cases) {
        QString error;
        const auto value = Json::parse(c.text, &error, c.maxDepth);
        EXPECT_EQ(value.has_value(), c.ok) << c.text.constData();
        // The message must be set on failure and stay empty on success, so callers can rely on
        // either sign.
        EXPECT_EQ(error.isEmpty(), c.ok) << c.text.constData() << " " << error.toStdString();
    }
}

TEST(PlatformJson, CompactWritesObjectsArraysAndScalars)
{
    EXPECT_EQ(Json::compact(QJsonObject{{"k", "v"}, {"n", 1}}), QByteArray(R"({"k":"v","n":1})"));
    EXPECT_EQ(Json::compact(QJsonArray{1, "x", true}), QByteArray(R"([1,"x",true])"));
    EXPECT_EQ(Json::compact(QJsonValue("a\"b")), QByteArray(R"("a\"b")"));
    EXPECT_EQ(Json::compact(QJsonValue(3)), QByteArray("3"));
}

TEST(PlatformUuid, StrictParse)
{
    const QString good = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    const auto parsed = Uuid::parse(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(Uuid::toString(*parsed), good);
    // Letter case does not matter on input, though toString() gives upper case.
    EXPECT_EQ(Uuid::parse(good.toLower()), parsed);
    EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000"));

    // Most of these keep the length at 36 and break something else: a wrong character where a
    // hyphen belongs, a "g" among the digits, or 32 digits with the four hyphens moved to the end.
    for (const QString& bad : {QString(), QString("{" + good + "}"), good.left(35), good + "0", QString(good).replace(8, 1, "x"),
                              QString(good).replace(0, 1, "g"), QString(good).remove('-') + "----",
                              QString("0F1E2D3C04B5A-6978-8796-A5B4C3D2E1F0"), QString(36, ' ')})
        EXPECT_FALSE(Uuid::parse(bad)) << bad.toStdString();
}

TEST(PlatformUuid, CreateIsRandomAndUpperCase)
{
    const QUuid a = Uuid::create();
    const QUuid b = Uuid::create();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.isNull());
    const QString text = Uuid::toString(a);
    EXPECT_EQ(text.size(), 36);
    EXPECT_EQ(text, text.toUpper());
    EXPECT_EQ(Uuid::parse(text), a);
}
