/*
 * Walks a folder tree recursively, reads each file it can open whole into memory and lists which
 * byte patterns occur in it, one hit per file and pattern.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

// Every file under folder whose bytes hold one of needles, as "path: needle".
inline QStringList filesHolding(const QString &folder, const QList<QByteArray> &needles)
{
    QStringList hits;
    const QDir dir(folder);
    // Without NoDotAndDotDot the recursion would re-enter this folder and its parent.
    for (const QFileInfo &fi : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (fi.isDir()) {
            hits += filesHolding(fi.filePath(), needles);
            continue;
        }
        QFile f(fi.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        for (const QByteArray &n : needles) {
            if (bytes.contains(n))
                hits << fi.filePath() + QStringLiteral(": ") + QString::fromLatin1(n);
        }
    }
    return hits;
}
