/*
 * Decodes argv from the local encoding and returns run's status.
 */
#include "cli.h"

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return Xelo::Exporter::run(args);
}
