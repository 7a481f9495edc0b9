#pragma once

#include <QString>
#include <QStringList>

// Finds the links in a text: addresses with a scheme, mail addresses and bare host names whose last
// label is a public suffix (so "example.com" is a link and "notes.txt" is not).
class LinkDetector {
public:
    // Every link in order of position, each as an absolute address: a bare host gets "http://",
    // a mail address "mailto:". Repeats are kept.
    static QStringList links(const QString& text);
};
