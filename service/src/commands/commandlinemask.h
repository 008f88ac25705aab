// Command-line text as it may be written to a log: every log line that
// carries argument text passes it through here first.
#pragma once

#include <QString>
#include <QStringList>

// The process's arguments as one logged text, joined with single blanks and
// masked argument by argument: the value of VMOUSERNAME or VMOPASSWORD (keys
// in any case) runs to the end of its argument, blanks and all, and becomes
// the secret mask; everything else is masked as maskCommandLineText does.
QString maskCommandArguments(const QStringList& arguments);

// The words (split at blanks) of every such credential value in the
// arguments: what a reader of the joined command line cannot tell apart
// from other pieces, to be given to maskCommandLineText.
QStringList commandLineSecrets(const QStringList& arguments);

// Splits at single blanks and rebuilds the text piece by piece: the values of
// VMOUSERNAME and VMOPASSWORD (keys in any case) become the secret mask, as
// does a piece equal to one of `secrets` (in any case), and credentials
// inside any other value (or a piece without "=") are masked as in a URI.
// The parameter records themselves keep the real values.
QString maskCommandLineText(const QString& text, const QStringList& secrets = QStringList());
