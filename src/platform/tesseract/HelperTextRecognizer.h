#pragma once

#include "Platform.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Text recognition in helper processes (pebbler-ocr), so Tesseract, its models and their memory never
// enter Pebbler: a recognition sends the image's path to an idle helper, or to a new one while fewer
// than the bound run, and waits for its lines on the calling (background) thread. A helper that
// crashes, passes the time limit or answers anything but the protocol costs that one image, which then
// has no lines, and is killed; the next recognition starts a fresh one. A helper left without work
// exits by itself and is reaped here.
class HelperTextRecognizer final : public TextRecognizer {
public:
    struct Options {
        QStringList command;                             // the helper program and its arguments
        std::chrono::milliseconds timeLimit{60000};      // per recognition
        std::chrono::milliseconds idleExit{30000};       // a helper without work for this long exits
        int maxHelpers = 4;
    };

    explicit HelperTextRecognizer(Options options);
    ~HelperTextRecognizer() override;
    HelperTextRecognizer(const HelperTextRecognizer&) = delete;
    HelperTextRecognizer& operator=(const HelperTextRecognizer&) = delete;

    std::optional<QStringList> recognizeLines(const QString& imagePath) override;
    // Kills the helpers; their recognitions and every later one give nothing.
    void stop() override;

    // The recognizer of the running program: pebbler-ocr from the program's own folder, where the build
    // and the installed bundle put it, with the default limits.
    static std::unique_ptr<HelperTextRecognizer> besideProgram();

private:
    struct Helper;
    struct Answer;

    Helper* acquire();
    Helper* spawn();
    void release(Helper* helper, bool reusable);
    void reapExited();
    bool isStopped();
    void watch(Helper* helper);
    Answer exchange(Helper& helper, const QString& imagePath) const;

    Options options_;
    std::vector<std::string> argv_;
    std::vector<std::string> environment_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Helper>> helpers_;
    bool stopped_ = false;
};
