// The notification service is reached over a private connection of our own
// (not the bus connection Qt may share), opened by a worker thread on the
// first post and kept. Every blocking call on it has a timeout; the worker
// is detached and never destroyed, since it may still be waiting on a hung
// bus while the process ends.
#include "notify.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace notify {

namespace {

const char* const kAppName = "Quorvel PM Synth";
const char* const kDesktopEntry = "quorvel";
// Long enough for the bus to start a notification service on demand.
constexpr int kCallTimeoutMs = 3000;

// The session bus as the desktop announces it. An unset address is not
// left to libdbus: it would "autolaunch" a bus of its own through the X
// display, which is not the desktop's and shows nothing.
std::string SessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string path = std::string(runtime) + "/bus";
        struct stat st{};
        if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return "unix:path=" + path;
    }
    return {};
}

// libdbus aborts the process on a string that is not UTF-8, and servers
// read the body as simple markup: invalid bytes become U+FFFD and the
// markup characters are escaped, so a file name is shown as it is.
std::string ForBody(const std::string& text, bool markup)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (valid && length > 1) {
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
            uint32_t code = lead & (0xFF >> (length + 1));
            for (size_t k = 1; k < length; ++k)
                code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        }
        if (!valid) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (markup && lead == '&')
            out += "&amp;";
        else if (markup && lead == '<')
            out += "&lt;";
        else if (markup && lead == '>')
            out += "&gt;";
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

struct Notification {
    std::string summary;
    std::string body;
};

void AppendString(DBusMessageIter* iter, const std::string& text)
{
    const char* value = text.c_str();
    dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &value);
}

template <typename T>
void AppendHint(DBusMessageIter* hints, const char* key, int type, const char* signature, T value)
{
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, &value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(hints, &entry);
}

// org.freedesktop.Notifications.Notify(app_name, replaces_id, app_icon,
// summary, body, actions, hints, expire_timeout).
DBusMessage* NotifyCall(const Notification& n)
{
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
    if (!call)
        return nullptr;
    DBusMessageIter args, actions, hints;
    dbus_message_iter_init_append(call, &args);
    AppendString(&args, kAppName);
    dbus_uint32_t replaces = 0;
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces);
    AppendString(&args, kDesktopEntry); // the icon, by its installed name
    AppendString(&args, ForBody(n.summary, false));
    AppendString(&args, ForBody(n.body, true));
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions);
    dbus_message_iter_close_container(&args, &actions);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints);
    AppendHint(&hints, "desktop-entry", DBUS_TYPE_STRING, "s", kDesktopEntry);
    AppendHint(&hints, "urgency", DBUS_TYPE_BYTE, "y", static_cast<unsigned char>(1));
    dbus_message_iter_close_container(&args, &hints);
    dbus_int32_t expires = -1; // as the server sees fit
    dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expires);
    return call;
}

// Sends a call and waits for its answer, at most kCallTimeoutMs.
bool Call(DBusConnection* connection, DBusMessage* call)
{
    if (!call)
        return false;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, kCallTimeoutMs, &error);
    dbus_message_unref(call);
    bool answered = reply != nullptr;
    if (reply)
        dbus_message_unref(reply);
    dbus_error_free(&error);
    return answered;
}

class Poster {
public:
    static Poster& get()
    {
        // Never destroyed: its thread may outlive the exit handlers.
        static auto* poster = new Poster;
        return *poster;
    }

    void post(Notification n)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_queue.push_back(std::move(n));
        ++m_posted;
        if (!m_started) {
            m_started = true;
            std::thread([this] { run(); }).detach();
        }
        m_changed.notify_all();
    }

    void flush(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        uint64_t posted = m_posted;
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_handled >= posted; });
    }

private:
    // The worker thread; it alone touches m_connection.
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_queue.empty(); });
            Notification n = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            show(n);
            lock.lock();
            ++m_handled;
            m_changed.notify_all();
        }
    }

    void show(const Notification& n)
    {
        if (!m_connection && !connect())
            return;
        if (!Call(m_connection, NotifyCall(n)) && !dbus_connection_get_is_connected(m_connection))
            disconnect();
    }

    // The bus wants a Hello before anything else; it is sent here with a
    // timeout, where dbus_bus_register would wait for as long as libdbus's
    // default (25 s) on a bus that does not answer.
    bool connect()
    {
        std::string address = SessionBusAddress();
        if (address.empty())
            return false;
        dbus_threads_init_default();
        DBusError error;
        dbus_error_init(&error);
        m_connection = dbus_connection_open_private(address.c_str(), &error);
        dbus_error_free(&error);
        if (!m_connection)
            return false;
        dbus_connection_set_exit_on_disconnect(m_connection, FALSE);
        if (!Call(m_connection, dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "Hello"))) {
            disconnect();
            return false;
        }
        return true;
    }

    void disconnect()
    {
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
        m_connection = nullptr;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Notification> m_queue;
    uint64_t m_posted = 0;
    uint64_t m_handled = 0;
    bool m_started = false;
    DBusConnection* m_connection = nullptr;
};

} // namespace

void Post(const std::string& summary, const std::string& body)
{
    Poster::get().post({summary, body});
}

void Flush(int timeoutMs)
{
    Poster::get().flush(timeoutMs);
}

} // namespace notify
