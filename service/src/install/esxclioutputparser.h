// CEsxcliOutputParser: the console text that the host's package tool printed
// for one installation, turned into a result code and the update message
// identifier that goes with it. It also carries the codes that an installer
// already knows as a number (a package's own exit status).
//
// Codes the installers act on: 7 for text the parser did not understand,
// 6 for a dependency failure, 100 for an outcome nothing decided (an
// untrusted signer among them).
#pragma once

#include <QHash>
#include <QString>

class CEsxcliOutputParser
{
public:
    // What parse reads: a software installation's result and error blocks,
    // or a firmware package's exit status line.
    static constexpr int kSoftwareOutput = 0;
    static constexpr int kFirmwareOutput = 1;
    // Codes of the outcome that the installers act on.
    static constexpr int kDependencyFailure = 6;
    static constexpr int kNotUnderstood = 7;
    static constexpr int kUndecided = 100;

    CEsxcliOutputParser();

    // 0 for the two known component types whatever the text held (the
    // outcome comes from getResult), 1 for any other type.
    int parse(const QString& output, int componentType);
    // 1, leaving both untouched, before a parse since construction or the
    // last reset; otherwise the outcome and 0.
    int getResult(int& code, QString& text) const;
    // Forgets the header, the attribute lines and the error text, and that
    // a parse took place; the outcome and the output stay.
    void reset();
    // The code with its text by the table; whether a parse took place stays.
    void setResultCode(int code, QString& text);
    // The text of the outcome's code by the table.
    void resultCodeToString();

private:
    void checkHeader();
    void parseAttributes();
    void parseMessage();
    void parseExitStatus();
    void decideError(const char* phrase, int code, const QString& text, const QString& unknown);
    void setOutcome(int code, const QString& text);
    void logUnknown(const QString& error) const;

    QString m_output;
    QString m_header;
    QHash<QString, qint32> m_knownHeaders;
    QHash<QString, QString> m_attributes;
    QString m_errorText;
    qint32 m_resultCode = 0;
    QString m_resultText;
    bool m_parsed = false;
};
