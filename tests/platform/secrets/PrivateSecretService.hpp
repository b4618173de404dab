#pragma once

// A private D-Bus session bus, and optionally a GNOME Keyring on it, for tests of the Secret
// Service backend. HOME and the XDG folders point into a temporary folder before anything
// starts, so the user's own keyring is never touched. The bus configuration has no service
// folders: nothing is started on demand, so "no Secret Service" stays true until we start one.
//
// The environment variables are changed for the whole process: use one fixture per process
// (CTest runs every test case in a process of its own).

#include "support/TempDir.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace murla::test {

class PrivateSecretService {
public:
    PrivateSecretService();
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    const std::string& busAddress() const { return busAddress_; }
    const std::filesystem::path& root() const { return dir_.path(); }

    // Starts gnome-keyring's Secret Service and waits until it owns its bus name. With a
    // password, the login keyring is created (or unlocked) with it; without, it stays locked.
    void startKeyring(const std::string& password);
    void startLockedKeyring();
    void stopKeyring();
    // Stops the keyring's process where it is (it keeps its bus name but answers nothing), or
    // lets it go on.
    void pauseKeyring(bool paused);

private:
    void startKeyringProcess(const std::vector<std::string>& arguments, const std::string* input);
    bool secretServiceOwned() const;

    TempDir dir_;
    std::string busAddress_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
};

} // namespace murla::test
