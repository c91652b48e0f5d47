/*
 * Reads and writes the saved-password file as a property list. load() walks the root dictionary
 * once, keeping each text value as a password and noting the reserved addresses dictionary. A
 * second pass keeps only the addresses whose uid already has a password. write() builds a fresh
 * root of passwords plus an addresses dictionary of the non-empty addresses for those uids, and
 * writes it as XML with mode 0600.
 */
#include "link/KVKeychainFile.h"

#include <plist/plist.h>

#include <cstdlib>
#include <functional>

#include "platform/foundation/PropertyList.h"

namespace {

const char* const kKeychainFileName = "keychain.plist";

// Calls `visit` with every key and value of a dictionary node.
void forEachItem(plist_t dict, const std::function<void(const char*, plist_t)>& visit) {
    plist_dict_iter iter = nullptr;
    // The iterator comes from the library and is released with std::free once the walk ends; the
    // walk ends when no key comes back.
    plist_dict_new_iter(dict, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &key, &value);
        if (!key) break;
        visit(key, value);
        // Each key is a copy made for the caller, so it is freed after every visit.
        std::free(key);
    }
    std::free(iter);
}

bool isText(plist_t node) { return node && plist_get_node_type(node) == PLIST_STRING; }

}  // namespace

namespace KVKeychainFile {

KVKeychainContents load(const std::filesystem::path& path) {
    KVKeychainContents contents;
    auto root = platform::foundation::loadOwnPlistDictionary(path, kKeychainFileName);
    if (!root) return contents;
    plist_t addresses = nullptr;
    forEachItem(root.get(), [&](const char* key, plist_t value) {
        // The reserved key is taken only when its value is a dictionary; any other value under it
        // is neither a password nor addresses.
        if (key == std::string(kAddressesKey)) {
            if (value && plist_get_node_type(value) == PLIST_DICT) addresses = value;
        } else if (isText(value)) {
            if (auto text = platform::foundation::plistText(value)) contents.passwords[key] = *text;
        }
    });
    // This runs after the first walk so that every password is known; an address for a uid without
    // a password, or one that is not text, is dropped.
    if (addresses) {
        forEachItem(addresses, [&](const char* uid, plist_t value) {
            if (!isText(value) || contents.passwords.count(uid) == 0) return;
            if (auto text = platform::foundation::plistText(value)) contents.addresses[uid] = *text;
        });
    }
    return contents;
}

bool write(const std::filesystem::path& path, const KVKeychainContents& contents, KVError* error) {
    platform::foundation::PlistPtr root(plist_new_dict());
    plist_t addresses = plist_new_dict();
    for (const auto& [uid, password] : contents.passwords) {
        // Skipping the reserved key keeps a password from taking the place of the addresses
        // dictionary.
        if (uid == kAddressesKey) continue;
        plist_dict_set_item(root.get(), uid.c_str(), plist_new_string(password.c_str()));
        auto address = contents.addresses.find(uid);
        // An empty address is not written, so on the next load that uid has a password but no
        // address.
        if (address != contents.addresses.end() && !address->second.empty()) {
            plist_dict_set_item(addresses, uid.c_str(), plist_new_string(address->second.c_str()));
        }
    }
    // Setting the item hands the dictionary to root; when it stays out, it must be freed here.
    if (plist_dict_get_size(addresses) > 0) {
        plist_dict_set_item(root.get(), kAddressesKey, addresses);
    } else {
        plist_free(addresses);
    }
    // The one secret at rest: owner-only, replaced whole.
    return platform::foundation::writePlistXml(path, root.get(), 0600, error);
}

}  // namespace KVKeychainFile
