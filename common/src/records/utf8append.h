// UTF-8 of a text appended to bytes with no text made in between: ASCII as
// it is, anything else through Qt's encoder, so the bytes are what toUtf8()
// of the same text gives.
#pragma once

#include <QByteArray>
#include <QStringView>

inline void appendUtf8(QByteArray& out, QStringView text)
{
    const int at = out.size();
    out.resize(at + text.size());
    char* to = out.data() + at;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            out.resize(at);
            out += text.toUtf8();
            return;
        }
        *to++ = char(c.unicode());
    }
}
