/*
 * Appends each toast's four arguments to a public list in call order, so a test can compare them
 * as whole values through Shown's equality.
 */
#pragma once

#include "platform/Platform.h"

// Records every toast instead of showing it.
class FakeToasts final : public Toasts {
public:
    struct Shown {
        QString message;
        QString symbol;
        ToastTint tint = ToastTint::Cyan;
        double duration = 0;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    void show(const QString& message, const QString& symbol, ToastTint tint, double duration) override
    {
        shown.append({message, symbol, tint, duration});
    }

    QList<Shown> shown;
};
