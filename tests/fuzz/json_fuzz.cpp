// JSON text from a peer: parsing with null removal and the nesting limit, archive decoding and
// UUID text must never crash, whatever the bytes.
#include <platform/json.h>
#include <platform/keyedarchive.h>
#include <platform/uuid.h>

#include <hfxtest/qtlogcapture.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {
// Searches depth first and stops at the first null or undefined, so one buried at any level
// counts; an empty object or array holds none.
bool hasNull(const QJsonValue& value)
{
    if (value.isNull() || value.isUndefined())
        return true;
    if (value.isObject()) {
        // A named copy, because begin() and end() must come from the same object and toObject()
        // returns a new one each call.
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (hasNull(it.value()))
                return true;
    }
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            if (hasNull(item))
                return true;
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so one capture set up by the first input stays in place for later ones.
    static hfx::test::QtLogCapture quiet(hfx::test::QtLogCapture::Discard);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    QString error;
    if (const auto value = hfx::Json::parse(bytes, &error)) {
        // A depth of 32 passes and 33 aborts; a bare top-level null aborts too.
        if (hfx::Json::depth(*value) > 32 || hasNull(*value))
            std::abort();
        // The compact form parses to the same value.
        if (hfx::Json::parse(hfx::Json::compact(*value)) != value)
            std::abort();
        // Only top-level members reach the decoders, whatever their type; results are dropped
        // since only a crash matters.
        if (value->isObject()) {
            const QJsonObject object = value->toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                (void)hfx::Archive::decodeDate(it.value());
                (void)hfx::Archive::decodeUuid(it.value());
                (void)hfx::Archive::decodeData(it.value());
            }
        }
    }
    (void)hfx::Archive::fromData(bytes);
    // Accepted text must print back unchanged but for letter case, so parse taking surrounding
    // spaces would abort here.
    if (const auto uuid = hfx::Uuid::parse(QString::fromUtf8(bytes))) {
        if (hfx::Uuid::toString(*uuid).compare(QString::fromUtf8(bytes), Qt::CaseInsensitive) != 0)
            std::abort();
    }
    return 0;
}
