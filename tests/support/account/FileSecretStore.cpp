/*
 * Keeps each secret as a file of raw bytes in one folder, named after its service and account.
 * Nothing is cached, so separate processes given the same folder see each other's changes.
 */
#include "support/account/FileSecretStore.hpp"

#include "base/Bytes.hpp"
#include "base/FileSystem.hpp"

namespace murla::test {

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileSecretStore::fileOf(const SecretItemKey& key) const {
    // Hex keeps any service or account name a plain file name.
    const auto hex = [](const std::string& text) {
        return hexEncode(Bytes(text.begin(), text.end()));
    };
    // The dash is not a hex digit, so it separates the parts unambiguously: service "a" and
    // account "b" give "61-62".
    return folder_ / (hex(key.service) + "-" + hex(key.account));
}

std::optional<Bytes> FileSecretStore::lookup(const SecretItemKey& key) {
    auto& files = RealFileSystem::shared();
    const auto file = fileOf(key);
    // A missing file means no item, while an empty file is an item with an empty secret.
    if (!files.exists(file)) {
        return std::nullopt;
    }
    const std::string contents = files.readFile(file);
    return Bytes(contents.begin(), contents.end());
}

void FileSecretStore::add(const SecretItemKey& key, const Bytes& secret, std::string_view label) {
    if (RealFileSystem::shared().exists(fileOf(key))) {
        throw SecretStoreError(SecretStoreError::Case::duplicateItem);
    }
    replace(key, secret, label);
}

void FileSecretStore::replace(const SecretItemKey& key, const Bytes& secret, std::string_view) {
    auto& files = RealFileSystem::shared();
    // Done on each write, so the folder need not exist beforehand. Both modes give access to the
    // owner only.
    files.createDirectories(folder_, 0700);
    files.writeAtomic(fileOf(key), asStringView(secret), 0600);
}

bool FileSecretStore::remove(const SecretItemKey& key) {
    return RealFileSystem::shared().remove(fileOf(key));
}

} // namespace murla::test
