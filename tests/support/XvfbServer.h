#pragma once

#include "ChildProcess.h"

#include <QString>

#include <memory>
#include <vector>

// A private X server for one test (or one test program): Xvfb on a display it picks itself
// (-displayfd), optionally with a window manager (openbox) and a system-tray host (trayer).
// Every process runs in its own process group and is killed when this object goes.
class XvfbServer {
public:
    struct Options {
        bool windowManager = false;
        bool trayHost = false;
        QString trayTint = {}; // "0xRRGGBB": the tray host's panel in that colour; empty: its default look
        int trayHeight = 24;   // the tray host's panel, and so its icons, in device pixels
        bool trayAsPanel = false; // the tray host a panel across the bottom edge, whose strip the window manager keeps free
        int width = 1280;
        int height = 800;
        // The server runs without its smart scheduler (-dumbSched), which serves one busy program for
        // a while before the next: another program's requests then come in between more often, so that
        // a state that lasts only between two of one program's requests can be seen.
        bool interleaved = false;
    };

    XvfbServer() : XvfbServer(Options{}) { }
    explicit XvfbServer(const Options& options);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // True when the server (and each helper asked for) is up and answering.
    bool isReady() const { return ready; }
    QString errorString() const { return error; }
    // ":N"
    QString display() const { return name; }
    // The process groups of the server and of each helper, in start order.
    std::vector<pid_t> processGroups() const;
    // Points this process's DISPLAY at the server, so Qt and every child started later use it.
    void exportDisplay() const;
    // For a program's main() before it makes its QGuiApplication: a server (without helpers unless
    // asked), DISPLAY pointed at it and Qt set to use xcb. Nothing (the reason printed) when the server
    // does not start.
    static std::unique_ptr<XvfbServer> startForQt(const Options& options);
    static std::unique_ptr<XvfbServer> startForQt() { return startForQt(Options{}); }

private:
    bool startServer(const Options& options);
    bool startHelper(const QStringList& argv, const char* readyCheck);

    std::vector<std::unique_ptr<ChildGroup>> processes; // server first; torn down in reverse
    QString name;
    QString error;
    bool ready = false;
};
