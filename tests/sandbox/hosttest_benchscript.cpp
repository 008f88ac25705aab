// scripts/bench.sh over a build directory of stand-in benchmark programs (one
// per benchmark source, as a build makes them): every program runs whatever
// the one before did, the result lines become one table, and the programs
// that could not run are named and make the exit status 1.
#include "testsupport.h"
#include "toolrun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The benchmark programs a build makes: one per source.
QStringList benchmarkNames()
{
    QStringList names;
    const QStringList sources = QDir(QStringLiteral(ORV_SOURCE_DIR "/tests/benchmarks"))
                                    .entryList({QStringLiteral("bench_*.cpp")}, QDir::Files, QDir::Name);
    for (const QString& source : sources)
        names << source.chopped(4);
    return names;
}

class BenchScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        names = benchmarkNames();
        ASSERT_GE(names.size(), 4);
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/tests"));
        // The sandbox runs the command it is given.
        writeProgram(QStringLiteral("orvsandbox"), QStringLiteral("exec \"$@\"\n"));
    }

    void writeProgram(const QString& name, const QString& body)
    {
        const QString path = dir.path() + "/tests/" + name;
        ASSERT_TRUE(orvtest::writeTextFile(path, ("#!/bin/sh\n" + body).toUtf8()));
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // A program that prints its options and one result line of a figure
    // named after it, then exits with this status.
    void writeBenchmark(const QString& name, const QString& met, int status = 0)
    {
        writeProgram(name, QStringLiteral("echo \"%1 ran with: $*\"\n"
                                          "printf 'ORV-RESULT\\t%1 figure\\tits baseline\\t0.95x\\t>= 0.9x\\t%2\\n'\n"
                                          "exit %3\n")
                               .arg(name, met)
                               .arg(status));
    }

    orvtest::ToolRun runScript()
    {
        return orvtest::runTool(QStringLiteral("sh"),
                                {QStringLiteral(ORV_SOURCE_DIR "/scripts/bench.sh"), QStringLiteral("--built"),
                                 dir.path(), QStringLiteral("--benchmark_filter=x")});
    }

    QTemporaryDir dir;
    QStringList names;
};

// The text after the last line that starts with `heading`.
QString after(const QString& out, const QString& heading)
{
    const int at = out.lastIndexOf("\n" + heading);
    return at < 0 ? QString() : out.mid(at + 1);
}

TEST_F(BenchScript, RunsEveryProgramAfterOneFailsAndNamesThoseThatCouldNotRun)
{
    // The first fails after its result line, the second prints none, the
    // third is not built; a goal not met is no failure.
    writeBenchmark(names[0], QStringLiteral("met"), 3);
    writeProgram(names[1], QStringLiteral("echo 'no result'\n"));
    for (int i = 3; i < names.size(); ++i)
        writeBenchmark(names[i], i == 3 ? QStringLiteral("not met") : QStringLiteral("met"));

    const orvtest::ToolRun run = runScript();
    const QString out = QString::fromUtf8(run.out);
    EXPECT_EQ(run.rc, 1) << out.toStdString() << run.err.toStdString();
    for (int i = 3; i < names.size(); ++i)
        EXPECT_TRUE(out.contains(names[i] + " ran with: --benchmark_filter=x")) << out.toStdString();

    const QString table = after(out, QStringLiteral("== results"));
    // The failed program's figure is in the table; the others' too.
    for (int i : {0, 3, int(names.size()) - 1})
        EXPECT_TRUE(table.contains(
            QRegularExpression("\n" + names[i] + " +" + names[i] + " figure +its baseline +0\\.95x +>= 0\\.9x +")))
            << table.toStdString();

    const QString failed = after(out, QStringLiteral("== benchmarks that could not run:"));
    EXPECT_TRUE(failed.contains("\n" + names[0] + ": exit status 3\n")) << failed.toStdString();
    EXPECT_TRUE(failed.contains("\n" + names[1] + ": no ORV-RESULT line\n")) << failed.toStdString();
    EXPECT_TRUE(failed.contains("\n" + names[2] + ": not built\n")) << failed.toStdString();
    EXPECT_EQ(failed.count(QStringLiteral(": ")), 3) << failed.toStdString();

    // Each program's whole output is kept.
    EXPECT_TRUE(orvtest::readTextFile(dir.path() + "/bench-logs/" + names[1] + ".log").contains("no result"));
    EXPECT_TRUE(orvtest::readTextFile(dir.path() + "/bench-logs/" + names[0] + ".log")
                    .contains(QString(names[0] + " ran with").toUtf8()));
}

TEST_F(BenchScript, PrintsOneAlignedTableAndExitsZeroWhenEveryProgramRan)
{
    for (int i = 0; i < names.size(); ++i)
        writeBenchmark(names[i], i == 0 ? QStringLiteral("not met") : QStringLiteral("met"));

    const orvtest::ToolRun run = runScript();
    const QString out = QString::fromUtf8(run.out);
    EXPECT_EQ(run.rc, 0) << out.toStdString() << run.err.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("could not run"))) << out.toStdString();

    const QStringList lines = after(out, QStringLiteral("== results")).split('\n');
    ASSERT_GE(lines.size(), names.size() + 2) << out.toStdString();
    const QString header = lines[1];
    EXPECT_TRUE(header.startsWith(QStringLiteral("program "))) << header.toStdString();
    // Every column starts where its heading does.
    for (const char* column : {"benchmark", "baseline", "figure", "goal", "met"}) {
        const int at = header.indexOf(QRegularExpression(QStringLiteral(" %1( |$)").arg(column))) + 1;
        ASSERT_GT(at, 0) << column;
        for (int row = 2; row < names.size() + 2; ++row) {
            ASSERT_GT(lines[row].size(), at) << lines[row].toStdString();
            EXPECT_TRUE(lines[row].at(at - 1) == ' ' && lines[row].at(at) != ' ')
                << "column " << column << ": " << lines[row].toStdString();
        }
    }
    EXPECT_TRUE(lines[2].startsWith(names[0])) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("not met"))) << lines[2].toStdString();
}

}  // namespace
