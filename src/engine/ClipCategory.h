#pragma once

#include <QString>

// "secret", "link", "code" or "text": the category a captured, pasted or imported text is listed under.
QString clipCategory(const QString& text, bool isSecret);
