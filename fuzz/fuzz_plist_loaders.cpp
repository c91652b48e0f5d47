// The property lists the app reads at launch, with any content: the saved passwords ("keychain.plist",
// read by the node manager), the information list ("Info.plist", read by the bundle) and the settings
// (read by the user defaults, which then write a change back).
#include "fuzz/FuzzFiles.h"
#include "fuzz/LinkFixture.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& folder = kvfuzz::scratchFolder();

    kvfuzz::writeWholeFile(folder / "keychain.plist", data, size);
    {
        kvfuzz::LinkFixture link(folder / "keychain.plist");
        (void)link.nodeManager().passwordForUID("fuzz-display");
    }

    kvfuzz::writeWholeFile(folder / "bundle" / "Info.plist", data, size);
    {
        platform::foundation::Bundle bundle(folder / "bundle");
        (void)bundle.identifier();
        (void)bundle.shortVersionString();
    }

    kvfuzz::writeWholeFile(folder / "settings.plist", data, size);
    {
        platform::foundation::UserDefaults defaults(folder / "settings.plist");
        (void)defaults.integer("KVConnectionCount");
        (void)defaults.string("KVLastDisplay");
        defaults.setString("KVLastDisplay", "fuzz");
    }
    return 0;
}
