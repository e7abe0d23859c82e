// The firmware chain: query, image download with progress, side file, digest.
#include <QtTest>

#include <algorithm>

#include "ApiManager.h"
#include "CloudTestSupport.h"

using testcloud::Reply;
using testcloud::TestCloud;
using namespace cloudtest;

namespace {

const QByteArray mac = "7a:3c:91:0a:0b:ff";
const QByteArray secret = "s3cret";
// The image is served at this path, and its side file at the same path with ".md5" appended.
const std::string imagePath = "/fw/image.bin";

// 70000 bytes of varying values, so the MD5 digest depends on every byte and a short or altered
// download would not match it.
std::string sampleImage() {
  std::string image;
  for (int i = 0; i < 70000; ++i) image += static_cast<char>((i * 7 + i / 256) & 0xff);
  return image;
}

// Wraps fw_url in a successful API reply body through Reply::ok; the URL is pasted into the JSON
// unescaped.
Reply fwUrl(const std::string &url) { return Reply::ok("{\"fw_url\":\"" + url + "\"}"); }

}  // namespace

class FirmwareTest : public CloudTestCase {
  Q_OBJECT

 private slots:
  // No firmware is offered, so the query succeeds but offers nothing newer, and
  // fwDownloadCompleted reports false.
  void queryBytes() {
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::fwDownloadCompleted);
    // The two numbers reach the form as fw=200 and hw_version=3.
    api.getFirmwareInfo(mac, secret, 200, 3);
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), false);  // no newer firmware offered
    const auto q = cloud.requestsTo("/api/getfirmwareinfo");
    QCOMPARE(q.size(), size_t(1));
    QCOMPARE(formValue(q[0].body, "fw"), QByteArray("200"));
    // Cutting the body from "&fw=" shows that these two fields close the form, in this order.
    QCOMPARE(QByteArray::fromStdString(q[0].body).mid(q[0].body.find("&fw=")), QByteArray("&fw=200&hw_version=3"));
  }

  // A row is a side-file template and whether the digest check must pass.
  void sideFile_data() {
    QTest::addColumn<QString>("sideFile");  // "%1" stands for the image digest
    QTest::addColumn<bool>("success");
    QTest::newRow("digest, blanks, file name, line feed") << "%1  image.bin\n" << true;
    QTest::newRow("digest and line feed") << "%1\n" << true;
    QTest::newRow("digest only") << "%1" << true;
    QTest::newRow("digest in upper case") << "%U" << false;
    QTest::newRow("leading blank") << " %1  image.bin\n" << false;
    QTest::newRow("other digest") << "0123456789abcdef0123456789abcdef  image.bin\n" << false;
    QTest::newRow("truncated digest") << "%T\n" << false;
    QTest::newRow("empty side file") << "" << false;
  }

  void sideFile() {
    QFETCH(QString, sideFile);
    QFETCH(bool, success);
    const std::string image = sampleImage();
    const QString digest = QString::fromStdString(TestCloud::md5Hex(image));
    QString text = sideFile;
    // %1 becomes the digest, %U the digest in upper case, and %T its first 31 of 32 hex
    // characters. These show that the side file must start with the exact lower-case digest, while
    // anything after it is ignored.
    text.replace("%1", digest).replace("%U", digest.toUpper()).replace("%T", digest.left(31));

    cloud.setFile(imagePath, image);
    cloud.setFile(imagePath + ".md5", text.toStdString());
    // The query's fw_url points at the image on this cloud, which setFile serves together with its
    // side file.
    cloud.setReply("/api/getfirmwareinfo", fwUrl(cloud.baseUrl() + imagePath));

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::fwDownloadCompleted);
    QSignalSpy progress(&api, &ApiManager::fwDownloadProgress);
    api.getFirmwareInfo(mac, secret, 1, 2);
    QVERIFY(waitFor(done));
    settle(50);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().at(0).toBool(), success);
    // The downloaded image stays in firmware() even when the digest check fails; every row expects
    // the full bytes.
    QCOMPARE(api.firmware(), QByteArray::fromStdString(image));

    QVERIFY(!progress.isEmpty());
    // The last progress report gives both received and total equal to the image size.
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(image.size()));
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(image.size()));
    // The downloads are plain GETs with no form.
    const auto reqs = cloud.requests();
    // The side file is the last request, fetched after the image.
    QCOMPARE(reqs.back().method, std::string("GET"));
    QCOMPARE(reqs.back().path, imagePath + ".md5");
    QCOMPARE(reqs.back().body, std::string());
  }

  // Each scenario breaks one link of the chain. gets counts GET requests: 0 when the chain stops
  // before any download, 1 when the image fails, and 2 when both files are requested.
  void chainEnds_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("gets");  // GET requests made
    QTest::newRow("empty image, digest of nothing") << "empty" << true << 2;
    QTest::newRow("side file missing") << "nomd5" << false << 2;
    QTest::newRow("image missing") << "noimage" << false << 1;
    QTest::newRow("image redirects") << "redirect" << false << 2;
    QTest::newRow("query with fw_url empty") << "emptyurl" << false << 0;
    QTest::newRow("plain http image") << "http" << false << 0;
    QTest::newRow("no fw_url: nothing newer") << "nourl" << false << 0;
    QTest::newRow("query refused") << "queryerror" << false << 0;
    QTest::newRow("query HTTP error") << "query500" << false << 0;
    QTest::newRow("query not JSON") << "querytext" << false << 0;
    QTest::newRow("device token refused") << "token" << false << 0;
  }

  void chainEnds() {
    QFETCH(QString, scenario);
    QFETCH(bool, success);
    QFETCH(int, gets);
    const std::string image = sampleImage();
    // After offerFirmware a plain run succeeds, as the empty-image row shows; each scenario then
    // replaces one reply.
    cloud.offerFirmware(imagePath, image);

    if (scenario == "empty") {
      cloud.offerFirmware(imagePath, std::string());
    } else if (scenario == "nomd5") {
      // The image is fetched, but the side file answers 404.
      cloud.setReply(imagePath + ".md5", Reply::text("gone", 404));
    } else if (scenario == "noimage") {
      cloud.setReply(imagePath, Reply::text("gone", 404));
    } else if (scenario == "redirect") {
      cloud.setReply(imagePath, Reply::redirect(cloud.baseUrl() + "/fw/other.bin"));
      cloud.setFile("/fw/other.bin", image);
    } else if (scenario == "emptyurl") {
      cloud.setReply("/api/getfirmwareinfo", fwUrl(""));
    } else if (scenario == "http") {
      // An image URL with plain http is refused before any download, so no GET is made.
      cloud.setReply("/api/getfirmwareinfo", fwUrl("http://" + cloud.host() + imagePath));
    } else if (scenario == "nourl") {
      cloud.setReply("/api/getfirmwareinfo", Reply::ok(R"({"fw":"current"})"));
    } else if (scenario == "queryerror") {
      // An error object fails the query even with status "ok" and a valid fw_url.
      cloud.setReply("/api/getfirmwareinfo",
                     Reply::json("{\"status\":\"ok\",\"error\":{\"code\":9},\"body\":{\"fw_url\":\"" + cloud.baseUrl() +
                                 imagePath + "\"}}"));
    } else if (scenario == "query500") {
      cloud.setReply(
          "/api/getfirmwareinfo",
          Reply::json("{\"status\":\"ok\",\"body\":{\"fw_url\":\"" + cloud.baseUrl() + imagePath + "\"}}", 500));
    } else if (scenario == "querytext") {
      cloud.setReply("/api/getfirmwareinfo", Reply::text("maintenance"));
    } else if (scenario == "token") {
      // A refused device token stops the chain before the query is sent.
      cloud.setReply("/oauth2device/token", Reply::json(R"({"error":"invalid_client"})", 400));
    }

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::fwDownloadCompleted);
    QSignalSpy completed(&api, &ApiManager::completed);
    api.getFirmwareInfo(mac, secret, 1, 2);
    QVERIFY(waitFor(done));
    settle(100);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().at(0).toBool(), success);
    // The firmware chain reports only through fwDownloadCompleted and never emits completed.
    QCOMPARE(completed.count(), 0);

    int getCount = 0;
    for (const auto &r : cloud.requests()) getCount += r.method == "GET";
    QCOMPARE(getCount, gets);
    // The redirect target must never be requested, in any scenario.
    QCOMPARE(cloud.requestsTo("/fw/other.bin").size(), size_t(0));
  }

  void sideFileUrlFollowsQuery() {
    const std::string image = sampleImage();
    cloud.setFile(imagePath, image);
    // The fw_url carries a query string. ".md5" is appended to the whole URL, so the side file's
    // request has the same path and the query becomes v=7.md5.
    cloud.setReply("/api/getfirmwareinfo", fwUrl(cloud.baseUrl() + imagePath + "?v=7"));
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::fwDownloadCompleted);
    api.getFirmwareInfo(mac, secret, 1, 2);
    QVERIFY(waitFor(done));
    const auto gets = cloud.requestsTo(imagePath);
    QCOMPARE(gets.size(), size_t(2));
    QCOMPARE(gets[0].query, std::string("v=7"));
    QCOMPARE(gets[1].query, std::string("v=7.md5"));
  }

  void progressWithoutLength() {
    const std::string image = sampleImage();
    cloud.offerFirmware(imagePath, image);
    Reply chunked;
    chunked.body = image;
    chunked.contentType = "application/octet-stream";
    // A chunked reply sends no Content-Length, so progress reports carry a total of -1.
    chunked.chunked = true;
    // The HTTP layer reports progress at most every 150 ms or so.
    chunked.chunkDelayMs = 25;
    cloud.setReply(imagePath, chunked);

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::fwDownloadCompleted);
    QSignalSpy progress(&api, &ApiManager::fwDownloadProgress);
    api.getFirmwareInfo(mac, secret, 1, 2);
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), true);
    QVERIFY(!progress.isEmpty());
    bool unknownTotal = false;
    // At least one report must show the unknown total.
    for (const auto &p : progress) unknownTotal = unknownTotal || p.at(1).toLongLong() == -1;
    QVERIFY(unknownTotal);
    // The final received count still equals the full image size.
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(image.size()));
  }

  // A server that announces more than any image the device takes is refused
  // before it sends the body; one that sends without end and without a length
  // is cut once its bytes pass the limit, and nothing it sent is kept. Both end
  // as a failed download.
  void oversizeImageIsRefused_data() {
    // fillerLength is the announced length, or -1 for a body with no length and no end.
    // fillerDelayMs holds the body back for that long.
    QTest::addColumn<qint64>("fillerLength");
    QTest::addColumn<int>("fillerDelayMs");
    // The length is announced one byte over the limit, and the body is held back for 20 seconds.
    QTest::newRow("announced one byte over, body held back") << ApiManager::firmwareImageLimit + 1 << 20000;
    QTest::newRow("no length, no end") << qint64(-1) << 0;
  }

  void oversizeImageIsRefused() {
    QFETCH(qint64, fillerLength);
    QFETCH(int, fillerDelayMs);
    cloud.offerFirmware(imagePath, sampleImage());
    Reply endless;
    endless.contentType = "application/octet-stream";
    endless.fillerLength = fillerLength;
    endless.fillerDelayMs = fillerDelayMs;
    cloud.setReply(imagePath, endless);
    // fillerSent counts filler bytes over the cloud's whole life, so the difference measures this
    // row alone.
    const long long sentBefore = cloud.fillerSent();

    ApiManager api;
    QSignalSpy done(&api, &ApiManager::fwDownloadCompleted);
    qint64 mostReceived = 0;
    connect(&api, &ApiManager::fwDownloadProgress, this,
            [&mostReceived](qint64 received, qint64) { mostReceived = std::max(mostReceived, received); });
    QElapsedTimer took;
    took.start();
    api.getFirmwareInfo(mac, secret, 1, 2);
    // Waits up to 30 seconds for the single failure report.
    QVERIFY(waitFor(done, 1, 30000));
    const long long sent = cloud.fillerSent() - sentBefore;
    if (fillerDelayMs > 0) {
      // With an announced oversize length, the refusal must come in under half the hold-back
      // delay, before any filler byte is sent.
      QVERIFY2(took.elapsed() < fillerDelayMs / 2, qPrintable(QString::number(took.elapsed())));
      QCOMPARE(sent, 0LL);
    } else {
      // The HTTP layer held at most a piece beyond the limit, and the server got
      // no further than what the connection's buffers take on top.
      QVERIFY2(mostReceived <= ApiManager::firmwareImageLimit + 1024 * 1024, qPrintable(QString::number(mostReceived)));
      QVERIFY2(sent <= 2 * ApiManager::firmwareImageLimit, qPrintable(QString::number(sent)));
    }
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().at(0).toBool(), false);
    QCOMPARE(api.firmwareResult(), ApiManager::FirmwareResult::DownloadFailed);
    QVERIFY(api.firmware().isEmpty());
    // An oversize image ends the chain before the side file is requested.
    QCOMPARE(cloud.requestsTo(imagePath + ".md5").size(), size_t(0));
    // Lets go of the reply the server still holds back.
    cloud.releaseHeld();
  }

  // An image exactly at the limit is taken, announced or not.
  void imageAtTheLimitIsTaken_data() {
    QTest::addColumn<bool>("chunked");
    QTest::newRow("announced") << false;
    QTest::newRow("no length") << true;
  }

  void imageAtTheLimitIsTaken() {
    QFETCH(bool, chunked);
    // Exactly firmwareImageLimit bytes with distinct first and last bytes, so a copy missing
    // either end would differ.
    std::string image(size_t(ApiManager::firmwareImageLimit), 'x');
    image[0] = 'A';
    image.back() = 'Z';
    cloud.offerFirmware(imagePath, image);
    // Without this branch, offerFirmware's reply announces the length; the chunked reply sends
    // none.
    if (chunked) {
      Reply reply;
      reply.body = image;
      reply.contentType = "application/octet-stream";
      reply.chunked = true;
      cloud.setReply(imagePath, reply);
    }
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::fwDownloadCompleted);
    api.getFirmwareInfo(mac, secret, 1, 2);
    QVERIFY(waitFor(done, 1, 30000));
    QCOMPARE(done.first().at(0).toBool(), true);
    QCOMPARE(api.firmware().size(), qsizetype(image.size()));
    QVERIFY(api.firmware() == QByteArray::fromStdString(image));
  }

  // The side file holds a digest and a file name: one larger than a few KiB is
  // refused, one just inside is read.
  void sideFileSize_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("success");
    // The limit is inclusive: a side file of exactly firmwareDigestLimit bytes is read.
    QTest::newRow("at the limit") << int(ApiManager::firmwareDigestLimit) << true;
    QTest::newRow("one byte over") << int(ApiManager::firmwareDigestLimit) + 1 << false;
    QTest::newRow("far over") << 8 * 1024 * 1024 << false;
  }

  void sideFileSize() {
    QFETCH(int, size);
    QFETCH(bool, success);
    const std::string image = sampleImage();
    // The side file is the 32-hex-character digest, two blanks, a run of 'n' as the name, and a
    // line feed, making exactly size bytes: 32 + 2 + (size − 35) + 1.
    std::string side = TestCloud::md5Hex(image) + "  ";
    side += std::string(size_t(size) - side.size() - 1, 'n') + "\n";
    cloud.setFile(imagePath, image);
    cloud.setFile(imagePath + ".md5", side);
    cloud.setReply("/api/getfirmwareinfo", fwUrl(cloud.baseUrl() + imagePath));
    ApiManager api;
    QSignalSpy done(&api, &ApiManager::fwDownloadCompleted);
    api.getFirmwareInfo(mac, secret, 1, 2);
    QVERIFY(waitFor(done));
    QCOMPARE(done.first().at(0).toBool(), success);
    // firmwareResult tells a completed download, Downloaded, from a refused one, DownloadFailed.
    QCOMPARE(api.firmwareResult(),
             success ? ApiManager::FirmwareResult::Downloaded : ApiManager::FirmwareResult::DownloadFailed);
  }
};

// Runs the test slots without a GUI application.
QTEST_GUILESS_MAIN(FirmwareTest)
#include "firmware_test.moc"
