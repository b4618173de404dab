#pragma once

// A secret store in plain files, for tests that run several processes against one store: each
// item is one 0600 file in a 0700 folder, replaced atomically. It keeps secrets in clear on disk,
// so only tests link it.

#include "platform/SecretStore.hpp"

#include <filesystem>

namespace murla::test {

class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path folder);

    std::optional<Bytes> lookup(const SecretItemKey& key) override;
    void add(const SecretItemKey& key, const Bytes& secret, std::string_view label) override;
    void replace(const SecretItemKey& key, const Bytes& secret, std::string_view label) override;
    bool remove(const SecretItemKey& key) override;

private:
    std::filesystem::path fileOf(const SecretItemKey& key) const;

    std::filesystem::path folder_;
};

} // namespace murla::test
