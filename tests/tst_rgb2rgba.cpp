// Every conversion path the CPU has gives exactly the scalar result, for every width including
// tails, for misaligned buffers, with and without streaming stores, and writes nothing past the
// image; the streaming frame copy likewise equals memcpy.
#include "framecopy.h"
#include "rgb2rgba.h"
#include "storepolicy.h"

#include <QtTest>

#include <memory>
#include <vector>

#include <algorithm>
#include <vector>

Q_DECLARE_METATYPE(rgb2rgba::Path)

class Rgb2RgbaTest : public QObject
{
    Q_OBJECT

private slots:
    void pathsMatchScalar_data()
    {
        QTest::addColumn<rgb2rgba::Path>("path");
        QTest::addColumn<bool>("streaming");
        const std::pair<rgb2rgba::Path, const char *> paths[] = {
            {rgb2rgba::Path::Scalar, "scalar"}, {rgb2rgba::Path::Ssse3, "ssse3"}, {rgb2rgba::Path::Avx2, "avx2"}};
        for (const auto &p : paths) {
            if (!rgb2rgba::supported(p.first)) {
                qInfo("this CPU has no %s path; its rows are left out", p.second);
                continue;
            }
            QTest::newRow(p.second) << p.first << false;
            QTest::newRow(QByteArray(p.second) + " streaming") << p.first << true;
        }
    }
    void pathsMatchScalar()
    {
        QFETCH(rgb2rgba::Path, path);
        QFETCH(bool, streaming);
        const size_t sizes[] = {0, 1, 2, 3, 5, 7, 8, 9, 10, 11, 15, 16, 17, 31, 32, 33, 34, 35, 63, 64, 65, 100, 1000, 1920 * 3 + 7};
        for (size_t pixels : sizes) {
            for (size_t srcOffset : {0, 1, 3, 13}) {
                for (size_t dstOffset : {0, 4, 12, 20, 1}) {
                    std::vector<unsigned char> src(pixels * 3 + srcOffset);
                    for (size_t i = 0; i < src.size(); ++i)
                        src[i] = static_cast<unsigned char>(i * 131 + 7);
                    std::vector<unsigned char> expected(pixels * 4 + dstOffset + 64, 0xa5);
                    std::vector<unsigned char> got(expected);
                    rgb2rgba::convert(rgb2rgba::Path::Scalar, expected.data() + dstOffset, src.data() + srcOffset, pixels,
                                      storepolicy::Store::Cached);
                    // The source ends exactly where the image does: an over-read shows under ASan.
                    std::vector<unsigned char> exact(src.begin() + srcOffset, src.end());
                    rgb2rgba::convert(path, got.data() + dstOffset, exact.data(), pixels,
                                      streaming ? storepolicy::Store::Streaming : storepolicy::Store::Cached);
                    if (got != expected)
                        QFAIL(qPrintable(QString("differs at %1 pixels, offsets %2/%3").arg(pixels).arg(srcOffset).arg(dstOffset)));
                }
            }
        }
    }

    // The entry point: alpha 0, red and blue swapped, sizes of 0 or less write nothing, and
    // either store kind converts a frame beyond the streaming threshold the same.
    void entryPoint()
    {
        unsigned char src[6] = {1, 2, 3, 4, 5, 6};
        unsigned char dst[8] = {};
        RGB2RGBA(dst, src, 2, 1);
        const unsigned char want[8] = {3, 2, 1, 0, 6, 5, 4, 0};
        QCOMPARE(QByteArray(reinterpret_cast<char *>(dst), 8), QByteArray(reinterpret_cast<const char *>(want), 8));
        unsigned char untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        RGB2RGBA(untouched, src, 0, 5);
        RGB2RGBA(untouched, src, -1, 5);
        RGB2RGBA(untouched, src, 2, -3, storepolicy::Store::Streaming);
        QCOMPARE(untouched[0], 9);

        const int w = 1024, h = int(storepolicy::kStreamingAbove / 4 / 1024) + 2;
        std::vector<unsigned char> big(size_t(w) * h * 3), out(size_t(w) * h * 4), ref(out.size());
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<unsigned char>(i ^ (i >> 9));
        rgb2rgba::convert(rgb2rgba::Path::Scalar, ref.data(), big.data(), size_t(w) * h, storepolicy::Store::Cached);
        for (storepolicy::Store store : {storepolicy::Store::Cached, storepolicy::Store::Streaming}) {
            std::fill(out.begin(), out.end(), 0xee);
            RGB2RGBA(out.data(), big.data(), w, h, store);
            QVERIFY(out == ref);
        }
    }

    // The streaming copy that GetImage uses for large images equals memcpy for every size and
    // alignment, and writes nothing past the end.
    void streamingCopyMatchesMemcpy()
    {
        for (size_t bytes : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(127), size_t(128), size_t(129),
                             size_t(1000), size_t(4096 + 77)}) {
            for (size_t srcOffset : {0, 1, 32}) {
                for (size_t dstOffset : {0, 3, 16, 63}) {
                    std::vector<unsigned char> src(bytes + srcOffset), dst(bytes + dstOffset + 16, 0xaa);
                    for (size_t i = 0; i < src.size(); ++i)
                        src[i] = static_cast<unsigned char>(i * 13 + 5);
                    framecopy::streamingCopy(dst.data() + dstOffset, src.data() + srcOffset, bytes);
                    QVERIFY(std::equal(src.begin() + long(srcOffset), src.end(), dst.begin() + long(dstOffset)));
                    QVERIFY(std::all_of(dst.begin() + long(dstOffset + bytes), dst.end(),
                                        [](unsigned char c) { return c == 0xaa; }));
                    QVERIFY(std::all_of(dst.begin(), dst.begin() + long(dstOffset), [](unsigned char c) { return c == 0xaa; }));
                }
            }
        }
    }

    // The store rule: small images are written with ordinary stores, larger ones (1080p and
    // 12 MP colour images among them) streamed.
    void storeRule_data()
    {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<bool>("streams");
        QTest::newRow("empty") << qulonglong(0) << false;
        QTest::newRow("256x256 colour") << qulonglong(256 * 256 * 4) << false;
        QTest::newRow("at the threshold") << qulonglong(storepolicy::kStreamingAbove) << false;
        QTest::newRow("past the threshold") << qulonglong(storepolicy::kStreamingAbove + 1) << true;
        QTest::newRow("512x512 colour") << qulonglong(512 * 512 * 4) << true;
        QTest::newRow("640x480 monochrome") << qulonglong(640 * 480) << false;
        QTest::newRow("1920x1080 colour") << qulonglong(1920 * 1080 * 4) << true;
        QTest::newRow("4096x3000 colour") << qulonglong(4096ULL * 3000 * 4) << true;
    }
    void storeRule()
    {
        QFETCH(qulonglong, bytes);
        QFETCH(bool, streams);
        QCOMPARE(storepolicy::forImage(size_t(bytes)) == storepolicy::Store::Streaming, streams);
    }

    // The frame copy writes the same bytes with either store kind.
    void frameCopyEitherStore()
    {
        std::vector<unsigned char> src(1000 + 77), dst(src.size() + 16, 0xaa);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<unsigned char>(i * 7 + 1);
        for (storepolicy::Store store : {storepolicy::Store::Cached, storepolicy::Store::Streaming}) {
            std::fill(dst.begin(), dst.end(), 0xaa);
            framecopy::copy(dst.data() + 3, src.data(), src.size(), store);
            QVERIFY(std::equal(src.begin(), src.end(), dst.begin() + 3));
            QCOMPARE(dst[0], 0xaa);
            QCOMPARE(dst[src.size() + 3], 0xaa);
        }
    }
};

QTEST_GUILESS_MAIN(Rgb2RgbaTest)
#include "tst_rgb2rgba.moc"
