// GIO shell: file addresses, refusal of unknown schemes, and reveal through the file manager's D-Bus call.

#include "platform/gio_shell.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tesvane {
namespace {

// Bytes outside ASCII are escaped one by one as UTF-8, so the first character becomes %E6%88%90.
// The space becomes %20 and the percent sign %25, while "&", "(", ")" and "!" stay as they are.
TEST(GioShell, FileAddressesAreEscapedAndAbsolute) {
    EXPECT_EQ(file_uri_of("/tmp/成绩 单&(1)%!.pdf"),
              "file:///tmp/%E6%88%90%E7%BB%A9%20%E5%8D%95&(1)%25!.pdf");
    // A relative name is resolved to an absolute one. The folder in between depends on where the
    // test runs, so just the two ends are checked.
    std::string relative = file_uri_of("out.pdf");
    EXPECT_TRUE(relative.starts_with("file:///")) << relative;
    EXPECT_TRUE(relative.ends_with("/out.pdf")) << relative;
}

TEST(GioShell, AddressWithoutHandlerIsRefused) {
    GioShell shell;
    Status opened = shell.open_uri("tesvane-no-such-scheme://x");
    ASSERT_FALSE(opened.ok());
    EXPECT_FALSE(opened.error().message.empty());
}

//! A stand-in file manager on the session bus that records ShowItems calls.
class FakeFileManager {
public:
    // Starts a thread that connects to the bus, registers the object and then claims the name, and
    // returns once that thread reports ready. A call made after construction therefore finds the
    // service in place.
    FakeFileManager() {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = std::thread([this] {
            // Must come before the connection and the registration: GDBus delivers method calls to
            // the context that is the thread's default at registration, and m_loop runs this one.
            g_main_context_push_thread_default(m_context);
            GError* error = nullptr;
            // Opens a private connection, not the shared one of g_bus_get, so the fake manager is
            // a separate peer on the bus.
            m_bus = g_dbus_connection_new_for_address_sync(
                std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            if (m_bus) {
                // The two arguments are the list of file addresses and a startup id, matching the
                // format that on_call unpacks.
                static char const* xml =
                    "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                    "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
                GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
                static GDBusInterfaceVTable const vtable{&FakeFileManager::on_call, nullptr, nullptr, {}};
                // Registered before the name is requested, so no call can reach the name while the
                // object is still absent.
                g_dbus_connection_register_object(m_bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                                  this, nullptr, nullptr);
                g_dbus_node_info_unref(info);
                GVariant* reply = g_dbus_connection_call_sync(
                    m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                    nullptr, nullptr);
                if (reply) g_variant_unref(reply);
            } else {
                // Without a connection the thread still goes on to report ready; otherwise the
                // constructor would wait forever. shown() then stays empty.
                g_error_free(error);
            }
            {
                // The flag is set under the mutex so the waiting constructor can't miss it between
                // its check and its sleep.
                std::lock_guard lock(m_mutex);
                m_ready = true;
            }
            m_ready_cv.notify_all();
            g_main_loop_run(m_loop);
            if (m_bus) g_object_unref(m_bus);
            g_main_context_pop_thread_default(m_context);
        });
        std::unique_lock lock(m_mutex);
        m_ready_cv.wait(lock, [this] { return m_ready; });
    }
    // The thread uses the loop and the context until it ends, so it is joined before either
    // reference is dropped.
    ~FakeFileManager() {
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    // Returns a copy made under the lock, because on_call appends from the loop's thread.
    std::vector<std::string> shown() {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    // Runs on the loop's thread. The addresses are stored before the reply goes out, so a caller
    // that waits for the reply can read them through shown() straight away.
    static void on_call(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer user_data) {
        auto* self = static_cast<FakeFileManager*>(user_data);
        if (std::string(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            char const* startup = nullptr;
            // The iterator belongs to us and is freed below, while "&s" lends pointers into
            // params; emplace_back makes the copies that outlive the call.
            g_variant_get(params, "(as&s)", &uris, &startup);
            char const* uri = nullptr;
            std::lock_guard lock(self->m_mutex);
            while (g_variant_iter_next(uris, "&s", &uri)) self->m_shown.emplace_back(uri);
            g_variant_iter_free(uris);
        }
        // A null value sends an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_bus = nullptr;
    // Declared before the mutex and the condition variable it uses, so it is started in the
    // constructor's body, when all members exist, and not in an initialiser.
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready_cv;
    bool m_ready = false;
    std::vector<std::string> m_shown;
};

// Runs under dbus-run-session (tests/suites/host.cmake); without a session bus there is nothing to call.
TEST(GioShellBus, RevealShowsTheFileSelectedInTheFileManager) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
    testing::TempDir dir;
    testing::write_text_file(dir / "001_张伟.pdf", "%PDF");
    // Has to exist before reveal is called, or nothing would own the file manager's name.
    FakeFileManager manager;
    GioShell shell;
    ASSERT_TRUE(shell.reveal((dir / "001_张伟.pdf").string()).ok());
    // Read without waiting, so this also expects reveal to return after the call has been handled.
    EXPECT_EQ(manager.shown(), std::vector<std::string>{file_uri_of((dir / "001_张伟.pdf").string())});
}

}  // namespace
}  // namespace tesvane
