// Checks a record condition and writes it in normalised form: items separated
// by blanks, each comparison one item "ident|$|op|$|value" without blanks.
#pragma once

#include <QChar>
#include <QString>

class CConditionParser
{
public:
    CConditionParser();
    explicit CConditionParser(const QString& condition);
    virtual ~CConditionParser();

    // The normalised text, or a null string after a syntax error (printed).
    QString parse();

    QChar nextChar();
    QChar peek(int n = 1) const;
    QChar currentChar() const;
    bool copyTwoChars();
    bool skipSpaces();
    bool parseOpenParen();
    bool parseCloseParen();
    bool parseIdent();
    bool parseIdentOrThrow();
    bool parseOperator();
    bool parseLess();
    bool parseGreater();
    bool parseEquals();
    bool parseLessEqual();
    bool parseGreaterEqual();
    bool parseNotEqual();
    bool parseLike();
    bool parseLogicalOperator();
    bool parseOpenBrace();
    bool parseCloseBrace();
    bool parseBracedValue();
    bool parseIdentOrValue();
    bool parseComparison();

private:
    [[noreturn]] void fail(const char* text) const;
    bool isBlank(QChar c) const;

    int m_position = -1;
    int m_depth = 0;
    QString m_output;
    QString m_input;
};
