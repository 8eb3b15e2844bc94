// Probes each address given on the command line and prints "ADDRESS in-use" or "ADDRESS free".
#include "arpprobe.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    for (const QString &address : app.arguments().mid(1))
        out << address << (checkIPReachable(address) ? " in-use" : " free") << Qt::endl;
    return 0;
}
