/*
 * Decides whether a Qt widget can be shown on the calling thread and, if so, hands out a session
 * with the QApplication to use. GuiSession::Open asks for a forced-off reason first, then either
 * checks the application that exists or chooses a platform from the environment, the plugins'
 * metadata and the display sockets before making one. WhyNoGui takes the same path without making
 * anything. Reasons travel as strings, an empty one meaning that nothing stands in the way. The
 * opened hook is process-wide state behind a mutex, run as Open's last step.
 */
#include "ui/gui_qt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QStringList>
#include <QThread>

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/gui.h"

namespace FilterSpace::ui {

namespace {

// --- the opened hook ----------------------------------------------------------

struct HookState {
    std::mutex mutex;
    ScopedGuiOpenedHook::Hook hook;
};

HookState& Hooks() {
    static HookState state;
    return state;
}

void RunOpenedHook(QApplication& app) {
    ScopedGuiOpenedHook::Hook hook;
    {
        const std::lock_guard lock(Hooks().mutex);
        // Copied under the lock and called after its release: a hook that makes or ends a
        // ScopedGuiOpenedHook takes the same mutex and would otherwise deadlock.
        hook = Hooks().hook;
    }
    if (hook) {
        hook(app);
    }
}

// --- choosing a platform before Qt does -----------------------------------------
// QApplication ends the process when it cannot open a platform, so every
// reason it could have is checked here first.

std::string_view Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

// The platform keys that the installed platform plugins offer, read from the
// plugins' metadata without loading them.
QStringList InstalledPlatformKeys() {
    QStringList directories;
    // This folder is searched as it stands, while the library paths hold platform plugins in a
    // "platforms" subfolder.
    const std::string_view own_path = Environment("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!own_path.empty()) {
        directories << QString::fromLocal8Bit(own_path.data(),
                                              static_cast<qsizetype>(own_path.size()));
    }
    for (const QString& path : QCoreApplication::libraryPaths()) {
        directories << path + QStringLiteral("/platforms");
    }
    QStringList keys;
    for (const QString& directory : directories) {
        const QDir dir(directory);
        for (const QFileInfo& file : dir.entryInfoList(QDir::Files)) {
            // A file that is no Qt plugin has empty metadata, so the chain of lookups ends in an
            // empty array and adds no key.
            const QJsonObject meta = QPluginLoader(file.absoluteFilePath()).metaData();
            for (const auto& key : meta.value(QStringLiteral("MetaData"))
                                       .toObject()
                                       .value(QStringLiteral("Keys"))
                                       .toArray()) {
                keys << key.toString().toLower();
            }
        }
    }
    return keys;
}

// An X display on this machine (":0", "unix:0.0") has a socket; a remote one
// is taken on trust.
bool XDisplayReachable(std::string_view display) {
    if (display.empty()) {
        return false;
    }
    std::string_view rest = display;
    if (rest.starts_with("unix:")) {
        // Removes "unix" but keeps the colon: "unix:0.0" becomes ":0.0", the number "0", and the
        // socket /tmp/.X11-unix/X0.
        rest.remove_prefix(4);
    }
    if (!rest.starts_with(':')) {
        return true;
    }
    rest.remove_prefix(1);
    // Without a screen part, as in ":0", find gives npos and substr takes the whole rest.
    const std::string_view number = rest.substr(0, rest.find('.'));
    if (number.empty()) {
        return false;
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::string(number);
    return QFileInfo::exists(QString::fromStdString(socket));
}

bool WaylandDisplayReachable(std::string_view display) {
    if (display.empty()) {
        return false;
    }
    // An absolute path names the socket itself; a plain name such as "wayland-0" is looked up in
    // XDG_RUNTIME_DIR and cannot be resolved without it.
    if (display.starts_with('/')) {
        return QFileInfo::exists(
            QString::fromLocal8Bit(display.data(), static_cast<qsizetype>(display.size())));
    }
    const std::string_view runtime = Environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
        return false;
    }
    const std::string socket = std::string(runtime) + "/" + std::string(display);
    return QFileInfo::exists(QString::fromStdString(socket));
}

struct PlatformChoice {
    QString name;         // "" when Qt takes QT_QPA_PLATFORM itself
    std::string why_not;  // "" when usable
};

// "" when the platform `entry` ("xcb", "offscreen:fontengine=freetype", ...)
// can be opened, else why not.
std::string WhyPlatformUnusable(const QString& entry, const QStringList& installed) {
    // Drops the plugin's options, so "offscreen:fontengine=freetype" is looked up as "offscreen".
    // Lower case matches the keys from InstalledPlatformKeys.
    const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
    if (!installed.contains(name)) {
        return "the Qt platform plugin \"" + name.toStdString() + "\" is not installed";
    }
    if (name == QStringLiteral("xcb") && !XDisplayReachable(Environment("DISPLAY"))) {
        return "no X display (DISPLAY is unset or names no running server)";
    }
    // The prefix test also covers variants such as "wayland-egl". Platforms that are neither these
    // nor xcb need only be installed.
    if (name.startsWith(QStringLiteral("wayland")) &&
        !WaylandDisplayReachable(Environment("WAYLAND_DISPLAY"))) {
        return "no Wayland display (WAYLAND_DISPLAY is unset or names no socket)";
    }
    return {};
}

PlatformChoice ChoosePlatform() {
    const QStringList installed = InstalledPlatformKeys();
    const std::string_view requested = Environment("QT_QPA_PLATFORM");
    // A set QT_QPA_PLATFORM decides alone: when its entries all fail, the session variables below
    // are not tried.
    if (!requested.empty()) {
        // Qt tries the entries in order; one usable entry is enough.
        const QStringList entries =
            QString::fromLocal8Bit(requested.data(), static_cast<qsizetype>(requested.size()))
                .split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // Kept when the value holds only separators, such as ";", and the split leaves no entries.
        std::string first_reason = "QT_QPA_PLATFORM names no platform";
        for (qsizetype i = 0; i < entries.size(); ++i) {
            std::string reason = WhyPlatformUnusable(entries[i], installed);
            if (reason.empty()) {
                return {QString(), {}};
            }
            // With several failures the first entry's reason is reported, the one for the platform
            // asked for first.
            if (i == 0) {
                first_reason = std::move(reason);
            }
        }
        return {QString(), first_reason};
    }
    const bool wayland_session = !Environment("WAYLAND_DISPLAY").empty();
    const bool x_session = !Environment("DISPLAY").empty();
    if (!wayland_session && !x_session) {
        return {QString(), "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"};
    }
    std::string reason;
    // Wayland goes first when both variables are set. If it fails, xcb is tried, and should that
    // fail too its reason replaces Wayland's.
    if (wayland_session) {
        reason = WhyPlatformUnusable(QStringLiteral("wayland"), installed);
        if (reason.empty()) {
            return {QStringLiteral("wayland"), {}};
        }
    }
    if (x_session) {
        reason = WhyPlatformUnusable(QStringLiteral("xcb"), installed);
        if (reason.empty()) {
            return {QStringLiteral("xcb"), {}};
        }
    }
    // At least one of the two was tried and failed, so the reason is not empty here.
    return {QString(), reason};
}

// Why the application that exists already cannot show widgets here, or "".
std::string WhyExistingUnusable(QCoreApplication* existing) {
    if (qobject_cast<QApplication*>(existing) == nullptr) {
        return "the host's Qt application has no widget support";
    }
    // Qt allows widgets only on the thread the application object belongs to.
    if (QThread::currentThread() != existing->thread()) {
        return "the call is not on the thread of the host's Qt application";
    }
    return {};
}

}  // namespace

// The application a session made, with the argument vector that must outlive it.
struct GuiSession::OwnedApplication {
    explicit OwnedApplication(const QString& platform) {
        storage = {"thinning-filter"};
        if (!platform.isEmpty()) {
            storage.push_back("-platform");
            storage.push_back(platform.toStdString());
        }
        // Pointers are taken only once storage is complete: a later push_back could move the
        // strings and leave argv dangling.
        for (std::string& argument : storage) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        argc = static_cast<int>(storage.size());
        // QApplication keeps references to argc and argv, so both are members, not locals of the
        // constructor.
        app = std::make_unique<QApplication>(argc, argv.data());
    }

    std::vector<std::string> storage;
    std::vector<char*> argv;
    int argc = 0;
    // Declared last so that it is destroyed first, while the arguments it refers to still exist.
    std::unique_ptr<QApplication> app;
};

GuiSession::GuiSession(QApplication* app, std::unique_ptr<OwnedApplication> owned)
    : app_(app), owned_(std::move(owned)) {}

// Defined here because deleting an OwnedApplication needs its full type, which the header only
// declares.
GuiSession::~GuiSession() = default;

std::unique_ptr<GuiSession> GuiSession::Open(std::string& why_not) {
    why_not = ForcedNoGuiReason();
    if (!why_not.empty()) {
        return nullptr;
    }
    std::unique_ptr<GuiSession> session;
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        why_not = WhyExistingUnusable(existing);
        if (!why_not.empty()) {
            return nullptr;
        }
        // With no owned application, ending the session leaves the host's running. The constructor
        // is private, so make_unique cannot be used.
        session.reset(new GuiSession(qobject_cast<QApplication*>(existing), nullptr));
    } else {
        PlatformChoice choice = ChoosePlatform();
        if (!choice.why_not.empty()) {
            why_not = std::move(choice.why_not);
            return nullptr;
        }
        auto owned = std::make_unique<OwnedApplication>(choice.name);
        // Taken before owned is moved from; the move hands over the pointer only, so the
        // application stays at the same address.
        QApplication* app = owned->app.get();
        session.reset(new GuiSession(app, std::move(owned)));
    }
    RunOpenedHook(session->Application());
    return session;
}

std::string WhyNoGui() {
    std::string why_not = ForcedNoGuiReason();
    if (!why_not.empty()) {
        return why_not;
    }
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        return WhyExistingUnusable(existing);
    }
    // The checks are repeated by Open, since a display can vanish between the two calls.
    return ChoosePlatform().why_not;
}

ScopedGuiOpenedHook::ScopedGuiOpenedHook(Hook hook) {
    const std::lock_guard lock(Hooks().mutex);
    // The outer hook is kept in the instance and comes back in the destructor, which requires
    // nested instances to end newest first.
    previous_ = std::exchange(Hooks().hook, std::move(hook));
}

ScopedGuiOpenedHook::~ScopedGuiOpenedHook() {
    const std::lock_guard lock(Hooks().mutex);
    Hooks().hook = std::move(previous_);
}

}  // namespace FilterSpace::ui
