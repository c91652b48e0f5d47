// The English string table ("en.lproj/Localizable.strings") with any content, as the bundle reads it.
#include "fuzz/FuzzFiles.h"
#include "platform/foundation/Bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto folder = kvfuzz::scratchFolder() / "bundle";
    kvfuzz::writeWholeFile(folder / "en.lproj" / "Localizable.strings", data, size);
    platform::foundation::Bundle bundle(folder);
    (void)bundle.localizedString("fuzz");
    return 0;
}
