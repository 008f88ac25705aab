// The baseline of the start-up benchmark: the least a Qt program does when
// it starts, prints one line and fails.
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("%s is not a command.\n", argc > 1 ? argv[1] : "");
    return 1;
}
