// SPDX-License-Identifier: GPL-3.0-or-later
// The CRC-32 of a stretch of the buffer, computed a slice at a time between
// the window's events, so a 16 MiB buffer never stalls the view.
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QObject>
#include <QTimer>

class BackgroundCrc : public QObject {
    Q_OBJECT

public:
    explicit BackgroundCrc(QObject *parent = nullptr);

    // Drops any run and starts on `count` bytes from `first`. The bytes are a
    // shared copy: an edit meanwhile does not change what is summed.
    void Start(const QByteArray &bytes, qsizetype first, qsizetype count);
    // Drops the run and its copy, so an edit need not copy the bytes.
    void Stop();

signals:
    void Finished(std::uint32_t crc);

private:
    void Step();

    QTimer timer_;
    QByteArray bytes_;
    qsizetype next_ = 0;
    qsizetype end_ = 0;
    std::uint32_t crc_ = 0;
};
