#include "platform/linux/LibsecretSecretStore.hpp"

#include "base/async/BlockingCheck.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace murla {

namespace {

using Case = SecretStoreError::Case;

constexpr const char* kContentType = "application/octet-stream";

const SecretSchema* schema() {
    static const SecretSchema instance = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = LibsecretSecretStore::kSchemaName.data();
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &instance;
}

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ItemListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

struct SecretValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

// Cancels the call's GCancellable when the time is up; libsecret and GDBus then end the pending
// call (and dismiss a prompt) with G_IO_ERROR_CANCELLED.
class Watchdog {
public:
    Watchdog(GCancellable* cancellable, std::chrono::milliseconds timeout)
        : thread_([this, cancellable, timeout] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, timeout, [this] { return finished_; })) {
                  g_cancellable_cancel(cancellable);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

} // namespace

// A connection to the session bus and a Secret Service session opened on it.
struct LibsecretSecretStore::Session {
    GObjectPtr<GDBusConnection> connection;
    GObjectPtr<SecretService> service; // released before the connection
};

// One bounded conversation with the Secret Service over a private bus connection.
class LibsecretSecretStore::Call {
public:
    explicit Call(std::chrono::milliseconds timeout)
        : cancellable_(g_cancellable_new()), watchdog_(cancellable_.get(), timeout) {
        // Without a bus address GDBus would try to launch a bus through X11; there is none.
        if (!sessionBusAddress()) {
            throw SecretStoreError(Case::noSessionBus);
        }
        GError* error = nullptr;
        // GDBus keeps the session bus connection only while someone holds it, so each call
        // connects afresh and follows a bus that was restarted meanwhile.
        session_.connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable_.get(), &error));
        if (!session_.connection) {
            GErrorPtr owned(error);
            throw SecretStoreError(cancelled() ? Case::timedOut : Case::noSessionBus,
                                   owned ? owned->message : "");
        }
        // A session bus that goes away must not take the application with it.
        g_dbus_connection_set_exit_on_close(session_.connection.get(), FALSE);
        session_.service.reset(secret_service_open_sync(
            SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable_.get(), &error));
        if (!session_.service) {
            fail(error);
        }
    }

    // A conversation over a session opened ahead, with a time-out of its own.
    Call(std::chrono::milliseconds timeout, Session opened)
        : cancellable_(g_cancellable_new()), watchdog_(cancellable_.get(), timeout),
          session_(std::move(opened)) {}

    Session release() && { return std::move(session_); }

    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    SecretService* service() const { return session_.service.get(); }
    GCancellable* cancellable() const { return cancellable_.get(); }
    bool cancelled() const { return g_cancellable_is_cancelled(cancellable_.get()); }

    [[noreturn]] void fail(GError* error) const {
        GErrorPtr owned(error);
        if (cancelled()) {
            throw SecretStoreError(Case::timedOut);
        }
        if (!owned) {
            throw SecretStoreError(Case::failed);
        }
        const std::string detail = owned->message ? owned->message : "";
        if (owned->domain == G_DBUS_ERROR) {
            switch (owned->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
                throw SecretStoreError(Case::serviceUnavailable, detail);
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
                throw SecretStoreError(Case::timedOut, detail);
            default:
                break;
            }
        }
        if (owned->domain == SECRET_ERROR && owned->code == SECRET_ERROR_IS_LOCKED) {
            throw SecretStoreError(Case::locked, detail);
        }
        throw SecretStoreError(Case::failed, detail);
    }

    // The items of this key, with their secrets. A locked item, or a locked default keyring
    // behind an empty answer, is an error: the answer cannot be trusted.
    ItemListPtr search(GHashTable* attributes) const {
        GError* error = nullptr;
        ItemListPtr items(secret_service_search_sync(
            service(), schema(), attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
            cancellable(), &error));
        if (error) {
            fail(error);
        }
        for (GList* node = items.get(); node; node = node->next) {
            if (secret_item_get_locked(SECRET_ITEM(node->data))) {
                throw SecretStoreError(Case::locked);
            }
        }
        if (!items) {
            requireUnlockedDefaultCollection();
        }
        return items;
    }

    void requireUnlockedDefaultCollection() const {
        GError* error = nullptr;
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable(), &error));
        if (error) {
            fail(error);
        }
        if (!collection) {
            // Creating a keyring would ask the user for a password nobody may be there to give.
            throw SecretStoreError(Case::failed, "no default keyring");
        }
        if (secret_collection_get_locked(collection.get())) {
            throw SecretStoreError(Case::locked);
        }
    }

    void store(GHashTable* attributes, const Bytes& secret, std::string_view label) const {
        requireUnlockedDefaultCollection();
        SecretValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                              static_cast<gssize>(secret.size()), kContentType));
        const std::string labelText(label);
        GError* error = nullptr;
        if (!secret_service_store_sync(service(), schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                       labelText.c_str(), value.get(), cancellable(), &error)) {
            fail(error);
        }
    }

private:
    GObjectPtr<GCancellable> cancellable_;
    Watchdog watchdog_;
    Session session_;
};

namespace {

// The attribute table of one key; it borrows the key's strings.
HashTablePtr attributesOf(const SecretItemKey& key) {
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(key.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(key.account.c_str()));
    return table;
}

} // namespace

struct LibsecretSecretStore::Prepared {
    std::future<Session> session;
    std::chrono::steady_clock::time_point started;
};

LibsecretSecretStore::LibsecretSecretStore(std::chrono::milliseconds timeout)
    : timeout_(timeout), prepared_(std::make_unique<Prepared>()) {
    prepared_->started = std::chrono::steady_clock::now();
    prepared_->session =
        std::async(std::launch::async, [timeout] { return Call(timeout).release(); });
}

// Waits for a preparation still under way, which its time-out bounds.
LibsecretSecretStore::~LibsecretSecretStore() = default;

std::optional<LibsecretSecretStore::Session> LibsecretSecretStore::takePrepared() {
    std::unique_ptr<Prepared> prepared;
    {
        const std::lock_guard lock(preparedMutex_);
        prepared = std::move(prepared_);
    }
    if (!prepared) {
        return std::nullopt;
    }
    try {
        Session session = prepared->session.get();
        if (std::chrono::steady_clock::now() - prepared->started > kPreparedSessionKept) {
            return std::nullopt;
        }
        return session;
    } catch (const SecretStoreError& error) {
        // A keyring that did not answer in time is not waited for a second time; after any other
        // failure the lookup opens a session of its own and gets the answer of the moment.
        if (error.errorCase() == Case::timedOut) {
            throw;
        }
        return std::nullopt;
    }
}

std::optional<std::string> LibsecretSecretStore::sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return std::string(address);
    }
    // The per-user bus of systemd sessions, which GDBus also finds without the variable. Without
    // either there is no bus: GDBus would otherwise try to launch one through X11.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        std::error_code error;
        if (std::filesystem::is_socket(socket, error)) {
            return "unix:path=" + socket.string();
        }
    }
    return std::nullopt;
}

std::optional<Bytes> LibsecretSecretStore::lookup(const SecretItemKey& key) {
    checkMayBlock("LibsecretSecretStore::lookup");
    if (std::optional<Session> prepared = takePrepared()) {
        try {
            return lookUp(Call(timeout_, std::move(*prepared)), key);
        } catch (const SecretStoreError& error) {
            // A locked keyring or one that does not answer stays so; anything else may be the
            // keyring or the bus restarted since the session was opened.
            if (error.errorCase() == Case::locked || error.errorCase() == Case::timedOut) {
                throw;
            }
        }
    }
    return lookUp(Call(timeout_), key);
}

std::optional<Bytes> LibsecretSecretStore::lookUp(const Call& call, const SecretItemKey& key) {
    const HashTablePtr attributes = attributesOf(key);
    const ItemListPtr items = call.search(attributes.get());
    if (!items) {
        return std::nullopt;
    }
    SecretValuePtr value(secret_item_get_secret(SECRET_ITEM(items->data)));
    if (!value) {
        throw SecretStoreError(Case::failed, "item without a loaded secret");
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return Bytes(reinterpret_cast<const std::uint8_t*>(data),
                 reinterpret_cast<const std::uint8_t*>(data) + length);
}

void LibsecretSecretStore::add(const SecretItemKey& key, const Bytes& secret,
                               std::string_view label) {
    checkMayBlock("LibsecretSecretStore::add");
    const Call call(timeout_);
    const HashTablePtr attributes = attributesOf(key);
    // The Secret Service replaces an item with equal attributes; refuse before that can happen.
    if (call.search(attributes.get())) {
        throw SecretStoreError(Case::duplicateItem);
    }
    call.store(attributes.get(), secret, label);
}

void LibsecretSecretStore::replace(const SecretItemKey& key, const Bytes& secret,
                                   std::string_view label) {
    checkMayBlock("LibsecretSecretStore::replace");
    const Call call(timeout_);
    const HashTablePtr attributes = attributesOf(key);
    call.store(attributes.get(), secret, label);
}

bool LibsecretSecretStore::remove(const SecretItemKey& key) {
    checkMayBlock("LibsecretSecretStore::remove");
    const Call call(timeout_);
    const HashTablePtr attributes = attributesOf(key);
    if (!call.search(attributes.get())) {
        return false;
    }
    GError* error = nullptr;
    const gboolean removed = secret_service_clear_sync(call.service(), schema(), attributes.get(),
                                                       call.cancellable(), &error);
    if (error) {
        call.fail(error);
    }
    return removed != FALSE;
}

} // namespace murla
