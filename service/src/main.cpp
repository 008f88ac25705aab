/*
 * Prints a fixed version line and exits with 0, without entering an event loop.
 */
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("ORV Version: 2.5.5.0\n");
    return 0;
}
