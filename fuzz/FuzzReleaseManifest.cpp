// The release manifest comes from the network: whatever the body holds, the decoder must answer
// without crashing, and a manifest it accepts must mean the same after an encode and a decode.
#include "FuzzCheck.h"
#include "KeelVersion.h"
#include "KeelVersionsManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto manifest = KeelVersionsManifest::decode(body);
    if (!manifest)
        return 0;

    const QByteArray encoded = manifest->encode();
    const auto again = KeelVersionsManifest::decode(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *manifest);
    FUZZ_CHECK(again->encode() == encoded);

    // What the release check does with every entry it could pick.
    for (const KeelProductReleaseInfo& info : manifest->products) {
        const QString remote = KeelVersion::trimmed(info.version);
        FUZZ_CHECK(KeelVersion::trimmed(remote) == remote);
        FUZZ_CHECK(!KeelVersion::isNewer(remote, info.version) && !KeelVersion::isNewer(info.version, remote));
        (void)KeelVersion::isNewer(remote, QStringLiteral("1.0.0"));
    }
    return 0;
}
