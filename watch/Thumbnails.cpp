/*
 * Turns a position's newest image in one channel into a small greyscale PNG, or hands back the one
 * kept under that image's file name.
 */
#include "watch/Thumbnails.h"

#include "experiment/RunImages.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>

Thumbnails::Thumbnails(int side)
    : m_side(side)
{}

QByteArray Thumbnails::png(const RunFacts &facts, int position, ZLog::Channel channel)
{
    const auto it = facts.positions.constFind(position);
    if (it == facts.positions.cend())
        return {};
    const QString &name = it->newest[size_t(channel)].fileName;
    if (name.isEmpty())
        return {};
    // The key is the file name, so a newest image under another name misses here and is read
    // afresh.
    if (const QByteArray *kept = m_kept.object(name))
        return *kept;
    const QString path = QDir(QFileInfo(facts.basePath).absolutePath()).filePath(name);
    const QImage whole = RunImages::read(path);
    if (whole.isNull())
        return {};
    const QImage small = whole.scaled(m_side, m_side, Qt::KeepAspectRatio,
                                      Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!small.save(&buffer, "PNG"))
        return {};
    // The cost is in KiB and at least 1: 700 bytes cost 1, 5000 cost 4. The cache owns this copy
    // and may drop it at once, so the local bytes are returned.
    m_kept.insert(name, new QByteArray(bytes), std::max<qsizetype>(1, bytes.size() / 1024));
    return bytes;
}
