// The connection pool set up and reset while other threads use it.
#include "database/dbconnection.h"
#include "database/dbconnectionpool.h"
#include "qtprint.h"
#include "stdoutcapture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(PoolThreads, InitAndResetWhileOtherThreadsAcquire)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("orv.pdb");
    CDBConnectionPool pool;
    orvtest::StdoutCapture capture;
    pool.init(file);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            while (!stop) {
                QSharedPointer<CDBConnection> conn = pool.acquire();
                const QString path = pool.path();
                EXPECT_TRUE(path.isEmpty() || path == file);
                (void)pool.isConfigured();
                pool.release(conn, false);
            }
        });
    for (int i = 0; i < 50; ++i) {
        pool.reset();
        pool.init(file);
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    // The file kept its journal through every set-up.
    EXPECT_EQ(capture.take().find("Failed to enable WAL journal mode"), std::string::npos);
    EXPECT_TRUE(pool.isConfigured());
    EXPECT_EQ(pool.path(), file);
}

TEST(PoolThreads, AConnectionFromBeforeAResetIsNotPooledAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CDBConnectionPool pool;
    orvtest::StdoutCapture capture;
    pool.init(dir.filePath("first.pdb"));
    QSharedPointer<CDBConnection> old = pool.acquire();
    pool.reset();
    pool.init(dir.filePath("second.pdb"));
    pool.release(old, false);
    EXPECT_EQ(pool.freeCount(), 0);
    EXPECT_EQ(pool.acquire()->path(), dir.filePath("second.pdb"));
    EXPECT_EQ(capture.take(), "");
}
