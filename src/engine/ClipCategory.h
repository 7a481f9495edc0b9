#pragma once

#include <QString>

// "secret", "link", "code" or "text": the category a captured, pasted or imported text is listed under.
// `inCanonicalForm`: the caller knows the text is in NFC already (so is its trimmed part: white space
// neither composes nor reorders with its neighbours), which spares a pass over a huge text.
QString clipCategory(const QString& text, bool isSecret, bool inCanonicalForm = false);
