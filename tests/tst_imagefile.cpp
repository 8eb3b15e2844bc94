// Image files round trip: an image from GetImage, written as PNG, PGM/PPM and TIFF, decodes to
// exactly GetImage's pixels, grey and colour, for odd widths too. And the memory that hosts keep
// images in.
#include "fixture.h"
#include "imagefile.h"
#include "imagememory.h"

#include <QImageReader>
#include <QtTest>

#include <cstdint>
#include <cstdlib>

// Checks the image encoder against Qt's own decoders, and the image allocator by itself. For each
// row of its data function, roundTrip takes one frame from a simulated camera, closes the camera,
// encodes the frame and compares the decoded pixels with the raw bytes. The allocator test needs
// no camera. The declaration here lets a format be a column in QtTest's data tables.
Q_DECLARE_METATYPE(imagefile::Format)

class ImageFileTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<bool>("color");
        QTest::addColumn<imagefile::Format>("format");
        QTest::addColumn<int>("width");
        for (bool color : {false, true}) {
            const char *kind = color ? "colour" : "grey";
            QTest::newRow(QByteArray(kind) + " png") << color << imagefile::Format::Png << 64;
            QTest::newRow(QByteArray(kind) + " netpbm") << color << (color ? imagefile::Format::Ppm : imagefile::Format::Pgm) << 64;
            // 37 is no multiple of 4, so a grey row of 37 bytes differs from Qt's usual 32-bit
            // aligned row of 40.
            QTest::newRow(QByteArray(kind) + " netpbm, odd width") << color << (color ? imagefile::Format::Ppm : imagefile::Format::Pgm) << 37;
            QTest::newRow(QByteArray(kind) + " tiff") << color << imagefile::Format::Tiff << 64;
            QTest::newRow(QByteArray(kind) + " tiff, odd width") << color << imagefile::Format::Tiff << 37;
        }
    }
    void roundTrip()
    {
        QFETCH(bool, color);
        QFETCH(imagefile::Format, format);
        QFETCH(int, width);
        if (format == imagefile::Format::Tiff && !QImageReader::supportedImageFormats().contains("tiff"))
            QSKIP("this Qt reads no TIFF (package qt5-image-formats-plugins, which the bootstrap installs)");
        fixture::scenario(fixture::oneCamera("IMG", "\"width\": " + std::to_string(width) + ", \"height\": 24"));
        auto camera = fixture::camera("IMG");
        camera->SetColor(color);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        std::vector<unsigned char> bytes = fixture::imageBuffer(camera.get(), color ? 4 : 1);
        QVERIFY(fixture::waitForImage(camera.get(), bytes));
        camera->CameraClose();
        // The QImage borrows the buffer, so bytes must outlive it. The explicit row length
        // matters: 24 packed grey rows of 37 take 888 bytes, where Qt's default of 40 would read
        // 960.
        const QImage image(bytes.data(), width, 24, width * (color ? 4 : 1),
                           color ? QImage::Format_RGB32 : QImage::Format_Grayscale8);

        const QByteArray file = imagefile::encode(image, format);
        QVERIFY(!file.isEmpty());
        QImage decoded;
        // Qt detects the format from the content, so the signature checks below must prove which
        // format was written.
        QVERIFY(decoded.loadFromData(file));
        QCOMPARE(decoded.size(), QSize(width, 24));
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < width; ++x) {
                if (color) {
                    const unsigned char *p = bytes.data() + 4 * (size_t(y) * width + x); // B, G, R, 0 in memory
                    // The mask drops the alpha that Qt reports, since the source's fourth byte is
                    // 0.
                    QCOMPARE(decoded.pixel(x, y) & 0xffffff, uint(p[2]) << 16 | uint(p[1]) << 8 | p[0]);
                } else {
                    // qGray is exact for equal channels: (11v + 16v + 5v) / 32 = v.
                    QCOMPARE(qGray(decoded.pixel(x, y)), int(bytes[size_t(y) * width + x]));
                }
            }
        }
        if (format == imagefile::Format::Pgm || format == imagefile::Format::Ppm)
            QVERIFY(file.startsWith(color ? "P6\n" : "P5\n"));
        // The length is explicit because the signature ends in a zero byte, at which a plain
        // string would stop.
        if (format == imagefile::Format::Tiff)
            QVERIFY(file.startsWith(QByteArray("II*\0", 4)));
    }

    // Whole, aligned, zeroed memory; from 4 MiB on in whole 2 MiB huge pages; none for a size
    // that cannot be rounded.
    void imageMemory_data()
    {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<qulonglong>("alignment");
        QTest::newRow("empty") << 0ULL << 64ULL;
        QTest::newRow("odd") << 37ULL << 64ULL;
        QTest::newRow("just under 4 MiB") << (4ULL << 20) - 1 << 64ULL;
        // 49152000 bytes are 23.4 huge pages, so at least 24 must be allocated.
        QTest::newRow("12 MP colour") << 4096ULL * 3000 * 4 << (2ULL << 20);
    }
    void imageMemory()
    {
        QFETCH(qulonglong, bytes);
        QFETCH(qulonglong, alignment);
        size_t allocated = 0;
        auto *p = static_cast<unsigned char *>(imagememory::allocate(size_t(bytes), &allocated));
        QVERIFY(p);
        QCOMPARE(reinterpret_cast<uintptr_t>(p) % alignment, uintptr_t(0));
        QVERIFY(allocated >= bytes && allocated % alignment == 0);
        QVERIFY(p[0] == 0 && p[allocated - 1] == 0);
        // The caller owns the memory, which must be of a kind that free accepts.
        std::free(p);
        // Rounding this size up to a multiple of 64 would wrap to 0.
        QVERIFY(!imagememory::allocate(SIZE_MAX - 10));
    }
};

QTEST_GUILESS_MAIN(ImageFileTest)
#include "tst_imagefile.moc"
