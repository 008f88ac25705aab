/*
 * Rewrites a condition in one pass from left to right: (a = 5) and b<>{x y} becomes ( a|$|=|$|5 )
 * AND b|$|<>|$|"x%20y". parse() drives small methods that look ahead with peek(), consume with
 * nextChar() and append to m_output. A mismatch either returns false, so that the caller can try
 * something else, or ends in fail(), whose exception parse() catches. Position, output and bracket
 * depth live in the object and parse() resets none of them, so one object serves one parse.
 */
#include "orv/conditionparser.h"

#include "orv/parserexception.h"

#include <cstdio>

CConditionParser::CConditionParser() : m_input(QLatin1String("")) {}

CConditionParser::CConditionParser(const QString& condition) : m_input(condition.trimmed()) {}

CConditionParser::~CConditionParser() = default;

void CConditionParser::fail(const char* text) const
{
    // The text up to the character before the last one read shows where it went wrong.
    const QString shown = m_position < 0 ? m_input : m_input.left(m_position);
    throw CParserException(QLatin1String(text) + shown);
}

bool CConditionParser::isBlank(QChar c) const
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QChar CConditionParser::nextChar()
{
    // At the end the position stays put, so repeated calls keep giving a null character.
    if (m_position + 1 >= m_input.size())
        return QChar(0);
    ++m_position;
    return m_input.at(m_position);
}

QChar CConditionParser::peek(int n) const
{
    // n counts from the last character read: 1 is the next one, 2 the one after. Null outside the
    // text lets callers compare without checking the length.
    const int i = m_position + n;
    if (i < 0 || i >= m_input.size())
        return QChar(0);
    return m_input.at(i);
}

QChar CConditionParser::currentChar() const
{
    // Unlike peek(), this has no range check, so a character must have been read before.
    return m_input.at(m_position);
}

bool CConditionParser::copyTwoChars()
{
    // Callers have already matched both characters with peek(), so no null character reaches the
    // output.
    m_output += nextChar();
    m_output += nextChar();
    return true;
}

bool CConditionParser::skipSpaces()
{
    bool read = false;
    while (isBlank(peek())) {
        nextChar();
        read = true;
    }
    return read;
}

bool CConditionParser::parseOpenParen()
{
    if (peek() != QLatin1Char('('))
        return false;
    nextChar();
    m_output += QLatin1String("( ");
    ++m_depth;
    return true;
}

bool CConditionParser::parseCloseParen()
{
    if (peek() != QLatin1Char(')'))
        return false;
    m_output += QLatin1String(" )");
    --m_depth;
    // Checking at each bracket rejects a=1) or (b=2, whose brackets would balance by count alone.
    if (m_depth < 0)
        fail("Error parsing, additional parenthese  ");
    nextChar();
    return true;
}

bool CConditionParser::parseIdent()
{
    bool read = false;
    for (;;) {
        const QChar c = peek();
        const ushort u = c.unicode();
        // A minus sign is not accepted here, so a negative number has to be written in braces, as
        // {-5}.
        const bool identChar =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_';
        if (!identChar)
            return read;
        m_output += nextChar();
        read = true;
    }
}

bool CConditionParser::parseIdentOrThrow()
{
    if (!parseIdent())
        fail("Error parsing ident at ");
    return true;
}

bool CConditionParser::parseLess()
{
    // The second character is checked so that <= and <> are left whole for the methods tried
    // later.
    if (peek() != QLatin1Char('<') || peek(2) == QLatin1Char('=') || peek(2) == QLatin1Char('>'))
        return false;
    m_output += nextChar();
    return true;
}

bool CConditionParser::parseGreater()
{
    if (peek() != QLatin1Char('>') || peek(2) == QLatin1Char('='))
        return false;
    m_output += nextChar();
    return true;
}

bool CConditionParser::parseEquals()
{
    if (peek() != QLatin1Char('='))
        return false;
    if (peek(2) == QLatin1Char('='))
        return copyTwoChars();
    m_output += nextChar();
    return true;
}

bool CConditionParser::parseLessEqual()
{
    if (peek() != QLatin1Char('<') || peek(2) != QLatin1Char('='))
        return false;
    return copyTwoChars();
}

bool CConditionParser::parseGreaterEqual()
{
    if (peek() != QLatin1Char('>') || peek(2) != QLatin1Char('='))
        return false;
    return copyTwoChars();
}

bool CConditionParser::parseNotEqual()
{
    const bool bang = peek() == QLatin1Char('!') && peek(2) == QLatin1Char('=');
    const bool angle = peek() == QLatin1Char('<') && peek(2) == QLatin1Char('>');
    if (!bang && !angle)
        return false;
    return copyTwoChars();
}

bool CConditionParser::parseLike()
{
    // Letters are consumed before the whole word is known to match, so a false result cannot be
    // followed by another attempt. The case is kept as typed.
    for (const char letter : {'l', 'i', 'k', 'e'}) {
        if (peek().toLower() != QLatin1Char(letter))
            return false;
        m_output += nextChar();
    }
    return true;
}

bool CConditionParser::parseOperator()
{
    // parseLike() has to stay last, because it may have moved the position when it returns false.
    if (parseLess() || parseGreater() || parseEquals() || parseLessEqual() || parseGreaterEqual() || parseNotEqual() ||
        parseLike())
        return true;
    fail("Error parsing operator at ");
}

bool CConditionParser::parseLogicalOperator()
{
    // False means there is no next character, which ends the condition; other text must be AND or
    // OR in either case, or it throws.
    if (peek().isNull())
        return false;
    if (peek().toLower() == QLatin1Char('a') && peek(2).toLower() == QLatin1Char('n') &&
        peek(3).toLower() == QLatin1Char('d')) {
        nextChar();
        nextChar();
        nextChar();
        m_output += QLatin1String("AND");
        return true;
    }
    if (peek().toLower() == QLatin1Char('o') && peek(2).toLower() == QLatin1Char('r')) {
        nextChar();
        nextChar();
        m_output += QLatin1String("OR");
        return true;
    }
    fail("Error parsing string operator at ");
}

bool CConditionParser::parseOpenBrace()
{
    if (peek() != QLatin1Char('{'))
        return false;
    nextChar();
    m_output += QLatin1Char('"');
    return true;
}

bool CConditionParser::parseCloseBrace()
{
    if (peek() != QLatin1Char('}'))
        return false;
    nextChar();
    m_output += QLatin1Char('"');
    return true;
}

bool CConditionParser::parseBracedValue()
{
    if (!parseOpenBrace())
        return false;
    bool read = false;
    for (;;) {
        const QChar c = peek();
        // A null character inside the text is not the end, so the position is checked as well.
        if (c.isNull() && m_position + 1 >= m_input.size())
            break;
        if (c == QLatin1Char('{') || c == QLatin1Char('}'))
            break;
        nextChar();
        read = true;
        // Blanks separate the tokens of the result, so one inside a value is encoded to keep the
        // comparison in one piece.
        if (c == QLatin1Char(' '))
            m_output += QLatin1String("%20");
        else
            m_output += c;
    }
    // Empty or unclosed braces return false with the opening quote already written. parseIdent()
    // cannot match at that point either, so parseIdentOrValue() throws.
    if (!read)
        return false;
    return parseCloseBrace();
}

bool CConditionParser::parseIdentOrValue()
{
    if (parseBracedValue() || parseIdent())
        return true;
    fail("Error parsing ident/value at ");
}

bool CConditionParser::parseComparison()
{
    skipSpaces();
    parseIdentOrThrow();
    skipSpaces();
    m_output += QLatin1String("|$|");
    parseOperator();
    m_output += QLatin1String("|$|");
    skipSpaces();
    parseIdentOrValue();
    return true;
}

QString CConditionParser::parse()
{
    try {
        for (;;) {
            while (parseOpenParen() || skipSpaces()) {
            }
            parseComparison();
            bool endedInBlanks = false;
            for (;;) {
                // A bracket after blanks clears the flag, since it writes its own leading blank:
                // both a=1 ) and a=1) end in one blank and the bracket.
                if (parseCloseParen())
                    endedInBlanks = false;
                else if (skipSpaces())
                    endedInBlanks = true;
                else
                    break;
            }
            if (endedInBlanks)
                m_output += QLatin1Char(' ');
            if (!parseLogicalOperator()) {
                if (m_depth != 0)
                    fail("Error parsing, expecting a ) at ");
                return m_output;
            }
            // AND and OR need blanks on both sides. This also stops a word such as order from
            // passing as OR.
            if (!endedInBlanks || !skipSpaces())
                fail("Error parsing, expecting a space at ");
            m_output += QLatin1Char(' ');
        }
    } catch (const CParserException& e) {
        // Errors do not leave this method: the message is printed and the caller gets a null
        // string, as it also does for an empty condition.
        std::printf("%s\n", e.m_message.toLatin1().constData());
        return QString();
    }
}
