// A syntax error in a condition; thrown and caught inside CConditionParser.
#pragma once

#include <QString>
#include <exception>

class CParserException : public std::exception
{
public:
    explicit CParserException(const QString& message) : m_message(message) {}
    ~CParserException() override;

    QString m_message;
};
