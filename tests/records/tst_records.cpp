// Production records without a window: result classification, serial pairing,
// batch counters, summary figures and exports; the SQLite store (round trip,
// idempotent inserts, schema upgrade, a record committed before its board shows
// finished) and the fleet database on a real PostgreSQL server that stops and
// comes back mid-batch.
#include "multi/batchcounters.h"
#include "multi/serialpairing.h"
#include "records/databasesetting.h"
#include "records/recordstore.h"
#include "records/recordwriter.h"
#include "records/summary.h"
#include "tests/records/pgcluster.h"
#include "tests/support/testfiles.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <optional>

using Records::Result;

namespace {
QDateTime at(int seconds)
{
    return QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC).addSecs(seconds);
}

Records::BoardRecord made(const char *bench, int startS, qint64 ms, Result result)
{
    Records::BoardRecord r;
    r.bench = bench;
    r.start = at(startS);
    r.end = r.start.addMSecs(ms);
    r.durationMs = ms;
    r.result = result;
    return r;
}

// A record with every field filled, distinct per n.
Records::BoardRecord sampleRecord(int n, const QString &bench = "bench-a")
{
    Records::BoardRecord r;
    r.id = Records::newRecordId(bench);
    r.bench = bench;
    r.window = "multi";
    r.slot = n % 8 + 1;
    r.port = "2," + QString::number(r.slot);
    r.serial = "QB32" + QString::number(n);
    r.source = "/pkg/images.zip";
    r.sha256 = QString(64, 'a');
    r.start = QDateTime::currentDateTimeUtc().addSecs(-60 + n);
    r.durationMs = 2500 + n;
    r.end = r.start.addMSecs(r.durationMs);
    r.result = n % 3 ? Result::Success : Result::CommFailed;
    r.exitCode = n % 3 ? 0 : 1;
    r.lastLine = QStringLiteral("line %1, with 'quotes' and \"more\"").arg(n);
    if (n % 2 == 0) // the odd ones were not checked, as rows written before the key column
        r.signedBy = QStringLiteral("6075AB602130CE01");
    return r;
}

// One query's first value on a fresh connection to the file.
QVariant scalar(const QString &path, const QString &sql)
{
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(path);
        QSqlQuery q(db);
        if (db.open() && q.exec(sql) && q.next())
            value = q.value(0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return value;
}

QVector<Records::BoardRecord> readAll(const QString &location)
{
    RecordStore store(location);
    return store.open() ? store.records() : QVector<Records::BoardRecord>();
}

// Puts a records file of that kind at file, in place of whatever was there:
// "missing" (nothing), "fifo", "empty", "garbage", or a database with one
// record at schema "older" (1), "newer" (99) or the current one.
bool plantFile(const QString &file, const QString &kind)
{
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(file + suffix);
    if (kind == "fifo")
        return QProcess::execute("mkfifo", {file}) == 0;
    if (kind == "empty" || kind == "garbage")
        return TestFiles::writeFile(file, QByteArray(kind == "garbage" ? 4096 : 0, 'z'));
    if (kind == "missing")
        return true;
    {
        RecordStore store(file);
        if (!store.open(kind == "older" ? 1 : RecordStore::kSchemaVersion) || !store.insert(sampleRecord(1)))
            return false;
    }
    if (kind == "newer")
        scalar(file, "UPDATE schema_version SET version = 99");
    return true;
}

// A tmpfs mounted on a new folder for as long as it lives (mounting needs root).
struct Tmpfs
{
    Tmpfs(const QString &path, const QString &size) : folder(path)
    {
        QDir().mkdir(path);
        mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", path}) == 0;
    }
    ~Tmpfs()
    {
        if (mounted)
            QProcess::execute("umount", {folder});
    }
    QString folder;
    bool mounted = false;
};

} // namespace

class tst_Records : public QObject
{
    Q_OBJECT
private slots:
    void classify();
    void serialOfNewPort();
    void counters();
    void summaryAndExports();
    void roundTripIdempotenceAndUpgrade();
    void localFaults_data();
    void localFaults();
    void readerNeverWrites_data();
    void readerNeverWrites();
    void fleetDatabase();
    void databaseSetting();

private:
    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
};

void tst_Records::classify()
{
    // What the run showed: "c" completed, "n" a not-found line, "m" a comm
    // failure line, "w" watchdog, "s" stopped by the operator, "x" crashed.
    for (const QString &row : QString("csx success,nx not_found,ms comm_failed,wsx watchdog,sx stopped,"
                                      "x tool_crashed, download_failed")
                                  .split(',')) {
        const QString seen = row.section(' ', 0, 0);
        Records::RunOutcome o{seen.contains('c'), std::nullopt, seen.contains('w'), seen.contains('s'),
                              seen.contains('x')};
        if (seen.contains('n') || seen.contains('m'))
            o.lineFailure = seen.contains('n') ? Result::NotFound : Result::CommFailed;
        QCOMPARE(seen + ' ' + Records::resultName(Records::classify(o)), row);
    }
}

// Listings in a row: "ports/arrivals[+]" is one listing that found that many new
// ports and served that many arrivals ("+": another arrival came meanwhile);
// the expected serial of each listing, "-" for unknown.
void tst_Records::serialOfNewPort()
{
    for (const auto &[listings, serials] : std::initializer_list<std::pair<QString, QString>>{
             {"1/1 1/1", "QB3131 QB3131"}, // boards one by one
             // Two plugged quickly: the first listing finds both, the second serves the
             // second arrival and finds a third board, whose arrival the next one serves.
             {"2/1 1/1 1/1+ 1/1", "- - - -"},
             {"2/2 1/1", "- QB3131"},               // settles again
             {"0/1 1/1 1/1", "- - QB3131"},         // an arrival without a new board
             {"1/1 0/0 1/1", "QB3131 - QB3131"}}) { // a removal's listing keeps the pairing
        SerialPairing pairing;
        QStringList got;
        for (const QString &listing : listings.split(' ')) {
            const QStringList served =
                QVector<QString>(listing.at(2).digitValue(), "\\\\?\\USB#VID_7352&PID_1000#QB3131#{x}")
                    .toList();
            const QString serial =
                pairing.serialForNewPort(listing.at(0).digitValue(), served, listing.endsWith('+'));
            got << (serial.isEmpty() ? QStringLiteral("-") : serial);
        }
        QCOMPARE(listings + ": " + got.join(' '), listings + ": " + serials);
    }
}

// Events: "s3" slot 3 starts, "p3" passes, "f3" fails; "S" Stop at 10 minutes,
// "B" a new batch at 20 minutes. The counters are read at 30 minutes.
void tst_Records::counters()
{
    for (const auto &[events, text] : std::initializer_list<std::pair<QString, QString>>{
             {"s0 s1 s2 p0 f1", "1 passed, 1 failed, 1 burning, 4.0 boards/h, 00:30:00"},
             // A finish counted once, a board not started not counted.
             {"s0 p0 p0 f0 f5", "1 passed, 0 failed, 0 burning, 2.0 boards/h, 00:30:00"},
             {"s0 f0 s0 p0", "1 passed, 1 failed, 0 burning, 4.0 boards/h, 00:30:00"}, // slot reused
             {"s0 p0 S s1", "1 passed, 0 failed, 0 burning, 6.0 boards/h, 00:10:00"},  // frozen at Stop
             {"s0 p0 S B s1", "0 passed, 0 failed, 1 burning, 0.0 boards/h, 00:10:00"}}) {
        BatchCounters c;
        c.startBatch(at(0));
        for (const QString &e : events.split(' ')) {
            if (e == "S")
                c.stopBatch(at(600));
            else if (e == "B")
                c.startBatch(at(1200));
            else if (e.startsWith('s'))
                c.boardStarted(e.mid(1).toInt());
            else
                c.boardFinished(e.mid(1).toInt(), e.startsWith('p'));
        }
        QCOMPARE(events + ": " + c.text(at(1800)), events + ": Batch: " + text);
    }
}

void tst_Records::summaryAndExports()
{
    const QVector<Records::BoardRecord> records = {
        made("b2", 0, 3000, Result::Success),         made("b1", 10, 1000, Result::Success),
        made("b1", 20, 5000, Result::DownloadFailed), made("b1", 30, 2000, Result::Success),
        made("b1", 30, 4000, Result::Stopped),        made("b1", 86400, 7000, Result::Watchdog),
        made("b1", 86400, 9000, Result::Success),     made("b1", 86400, 8000, Result::Success),
    };
    // By day, then bench; the median of an even count is the mean of the middle two.
    QCOMPARE(Records::summaryTable(Records::summarize(records)).simplified(),
             QStringLiteral("day bench boards passed failed yield median_s 2026-03-01 b1 4 2 2 50.0% 3.0 "
                            "2026-03-01 b2 1 1 0 100.0% 3.0 2026-03-02 b1 3 2 1 66.7% 8.0"));

    Records::BoardRecord r = records.at(0);
    r.id = "b1/x";
    r.source = "/p/a,b \"c\".zip";
    r.result = Result::TooLarge;
    r.exitCode = 1;
    QCOMPARE(Records::exportCsv({r}),
             QByteArray("id,bench,window,slot,port,serial,source,sha256,chip,os,start,end,duration_ms,"
                        "result,exit_code,last_line,signed_by\nb1/x,b2,,0,,,\"/p/a,b \"\"c\"\".zip\",,,,"
                        "2026-03-01T08:00:00.000Z,2026-03-01T08:00:03.000Z,3000,too_large,1,,\n"));
    // Text cells a spreadsheet would run get a leading quote; numbers and JSON stay as they are.
    Records::BoardRecord f = r;
    f.serial = "=HYPERLINK(\"x\")";
    f.chip = "+1";
    f.os = "@SUM(A1)";
    f.port = "\tx";
    f.lastLine = "-2+3";
    f.exitCode = -1;
    QCOMPARE(Records::exportCsv({f}).split('\n').at(1),
             QByteArray("b1/x,b2,,0,'\tx,\"'=HYPERLINK(\"\"x\"\")\",\"/p/a,b \"\"c\"\".zip\",,'+1,'@SUM(A1),"
                        "2026-03-01T08:00:00.000Z,2026-03-01T08:00:03.000Z,3000,too_large,-1,'-2+3,"));
    const QJsonObject json = QJsonDocument::fromJson(Records::exportJson({r, f})).array().at(1).toObject();
    QCOMPARE(json.value("serial").toString(), f.serial);
    QCOMPARE(json.value("duration_ms").toInt(), 3000);
}

void tst_Records::roundTripIdempotenceAndUpgrade()
{
    const QString file = path("a.sqlite");
    const Records::BoardRecord first = sampleRecord(1);
    const Records::BoardRecord second = sampleRecord(2, "bench-b");
    {
        RecordStore old(file);
        QVERIFY(old.open(1));
        QVERIFY(old.insert(first));
        QVERIFY(!old.insertQueued(second)); // no outbox before version 2
    }
    RecordStore store(file);
    QVERIFY2(store.open(), qPrintable(store.error()));
    QCOMPARE(store.schemaVersion(), 3);
    QVERIFY(store.insertQueued(second));
    QVERIFY(store.insert(first)); // again: no second row
    QVERIFY(store.insertQueued(second));
    QCOMPARE(store.queuedCount(), 1);
    QCOMPARE(Records::exportCsv(store.records()), Records::exportCsv({first, second})); // every field
    QCOMPARE(store.records(second.start, QString()).size(), 1);
    QCOMPARE(scalar(file, "PRAGMA journal_mode").toString(), QStringLiteral("wal"));
}

void tst_Records::localFaults_data()
{
    QTest::addColumn<QString>("reason"); // on the records line while it lasts; empty: never shown
    for (const auto &[fault, reason] : std::initializer_list<std::pair<const char *, QString>>{
             {"fifo", "records.sqlite is not a regular file"},
             {"garbage", "records.sqlite is not a records database"},
             {"newer", "records.sqlite was written by a newer program"},
             {"link", "records.sqlite is a link"},
             {"locked", "records.sqlite is locked by another program"},
             {"full", "the disk is full"},
             {"moved", ""}})
        QTest::newRow(fault) << reason;
}

// Two records are written, the fault comes, three more are submitted, the
// fault goes: the line says why and how many wait while it lasts, and every
// record reaches the file at the path, in order.
void tst_Records::localFaults()
{
    const QString fault = QTest::currentDataTag();
    QFETCH(QString, reason);
    QTemporaryDir temp;
    std::optional<Tmpfs> tmpfs;
    if (fault == "full" && !tmpfs.emplace(temp.filePath("tmpfs"), "512k").mounted)
        QSKIP("cannot mount a tmpfs here (needs root)");
    const QString folder = tmpfs ? tmpfs->folder : temp.path();
    const QString file = folder + "/records.sqlite";
    RecordWriter::Settings settings{file, QString(), 400, "bench-a", "multi"};
    settings.localRetryMs = 50;
    auto writer = std::make_unique<RecordWriter>(settings, nullptr);
    QList<QPair<QString, int>> lines;
    connect(writer.get(), &RecordWriter::keepingChanged, this, [&lines](const QString &why, int waiting) {
        lines.append({why, waiting});
    });
    QStringList ids;
    auto submit = [&](int from, int to, int lineBytes) {
        for (int n = from; n < to; ++n) {
            Records::BoardRecord record = sampleRecord(n);
            record.lastLine = QString(lineBytes, QLatin1Char('x'));
            ids.append(record.id);
            writer->submit(record);
            // A board shows finished once its record is committed: a kill then loses nothing.
            if (n < 2)
                QCOMPARE(readAll(file).size(), n + 1);
        }
        writer->drain();
    };
    submit(0, 2, 10);
    QCOMPARE(readAll(file).size(), 2);

    const QString link = temp.filePath("elsewhere.sqlite");
    QSqlDatabase locker;
    QFile filler(folder + "/filler");
    if (fault == "fifo" || fault == "garbage" || fault == "newer") {
        QVERIFY(plantFile(file, fault));
    } else if (fault == "link") {
        QVERIFY(plantFile(file, "missing") && QFile::link(link, file)); // dangling
    } else if (fault == "locked") {
        locker = QSqlDatabase::addDatabase("QSQLITE", "locker");
        locker.setDatabaseName(file);
        QVERIFY(locker.open());
        QVERIFY(QSqlQuery(locker).exec("BEGIN IMMEDIATE"));
    } else if (fault == "full") {
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush()) {
        }
        filler.close();
    } else if (fault == "moved") {
        QVERIFY(QFile::rename(file, folder + "/aside.sqlite"));
    }
    submit(2, 5, fault == "full" ? 60000 : 10);
    if (reason.isEmpty()) {
        QVERIFY(lines.isEmpty());
    } else {
        QTRY_VERIFY(!lines.isEmpty() && lines.last() == qMakePair(reason, 3));
        if (fault == "locked") {
            QSqlQuery(locker).exec("COMMIT");
            locker = QSqlDatabase();
            QSqlDatabase::removeDatabase("locker");
        } else if (fault == "full") {
            QVERIFY(filler.remove());
        } else {
            QVERIFY(QFile::remove(file));
        }
        QTRY_VERIFY_WITH_TIMEOUT(lines.last() == qMakePair(QString(), 0), 10000);
    }
    writer.reset();

    // Kept in order, none twice; where the file itself was replaced, the first
    // two went with the old file.
    QStringList stored;
    for (const Records::BoardRecord &r : readAll(file))
        stored.append(r.id);
    QCOMPARE(stored, fault == "locked" || fault == "full" ? ids : ids.mid(2));
    if (fault == "moved")
        QCOMPARE(readAll(folder + "/aside.sqlite").size(), 2);
    QVERIFY(!QFile::exists(link));          // never created through the link
    QVERIFY(!QFile::exists(file + "-wal")); // closed cleanly, nothing left beside
}

void tst_Records::readerNeverWrites_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on standard error, or standard output when it succeeds
    QTest::newRow("missing") << "missing" << 1 << "no such database";
    QTest::newRow("empty") << "empty" << 1 << "is empty, not a records database";
    QTest::newRow("damaged") << "garbage" << 1 << "file is not a database";
    QTest::newRow("fifo") << "fifo" << 1 << "is not a regular file";
    QTest::newRow("newer schema") << "newer" << 1 << "written by a newer program";
    QTest::newRow("older schema, not upgraded") << "older" << 0 << "bench-a";
    QTest::newRow("read-only mount") << "readonly" << 0 << "bench-a";
}

void tst_Records::readerNeverWrites()
{
    QFETCH(QString, file);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QTemporaryDir temp;
    std::optional<Tmpfs> tmpfs;
    if (file == "readonly" && !tmpfs.emplace(temp.filePath("ro"), "1m").mounted)
        QSKIP("cannot mount a tmpfs here (needs root)");
    const QString folder = tmpfs ? tmpfs->folder : temp.path();
    const QString db = folder + "/records.sqlite";
    QVERIFY(plantFile(db, file == "readonly" ? "" : file));
    if (tmpfs)
        QCOMPARE(QProcess::execute("mount", {"-o", "remount,ro", folder}), 0);
    auto snapshot = [&] {
        QStringList seen;
        for (const QFileInfo &info :
             QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            seen.append(info.fileName() + ":" + QString::number(info.size()) + ":" +
                        info.lastModified().toString(Qt::ISODateWithMs));
        return seen;
    };
    const QStringList before = snapshot();
    for (const char *command : {"summary", "export"}) {
        QProcess reader;
        reader.start(qEnvironmentVariable("QUOR_BIN_DIR") + "/quor_records",
                     QStringList{"--database", db, command} +
                         (QByteArray(command) == "export" ? QStringList{"--format", "csv"} : QStringList()));
        QVERIFY(reader.waitForFinished(20000));
        QCOMPARE(reader.exitCode(), exitCode);
        const QString out =
            QString::fromUtf8(exitCode ? reader.readAllStandardError() : reader.readAllStandardOutput());
        QVERIFY2(out.contains(said) || (!exitCode && QByteArray(command) == "summary"), qPrintable(out));
    }
    QCOMPARE(snapshot(), before); // nothing created, changed or upgraded
}

// One PostgreSQL server: a batch through a role whose password holds blank , ; # ' \ =
// while the server stops and comes back; then a wrong password and a silent server.
void tst_Records::fleetDatabase()
{
    PgCluster cluster;
    const QString problem = cluster.start();
    if (!problem.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server for this test: " + problem));
    const QString password = R"(Pw-xyzzy, 9;#'\ =)";
    QVERIFY(cluster.addPasswordRole("bench", password));
    const QString conn =
        QStringLiteral("host=%1 dbname=postgres user=bench password='%2'")
            .arg(cluster.socketDir(), QString(password).replace("\\", "\\\\").replace("'", "\\'"));
    const QString local = path("fleet-local.sqlite");
    RecordWriter writer({local, conn, 200, "bench-a", "multi"}, nullptr);
    QStringList sentIds;
    QList<int> queued, counts;
    connect(&writer, &RecordWriter::queueChanged, this, [&queued](int n) { queued.append(n); });
    connect(&writer, &RecordWriter::stored, this, [&counts](int n) { counts.append(n); });
    auto submit = [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            const Records::BoardRecord record = sampleRecord(n);
            sentIds.append(record.id);
            writer.submit(record);
        }
        writer.drain();
    };
    submit(0, 3);
    QCOMPARE(cluster.psql("SELECT COUNT(*) FROM records"), QStringLiteral("3"));

    QVERIFY(cluster.serverDown());
    submit(3, 7);
    QTRY_VERIFY(!queued.isEmpty() && queued.last() == 4);
    QCOMPARE(readAll(local).size(), 7);

    QVERIFY(cluster.serverUp());
    submit(7, 8);
    QTRY_COMPARE_WITH_TIMEOUT(queued.last(), 0, 15000);
    writer.drain();
    QTRY_COMPARE(counts, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8})); // the day's count after each
    // Exactly once, in the order written, every field as stored locally.
    QCOMPARE(cluster.psql(
                 QStringLiteral("SELECT COUNT(DISTINCT id), string_agg(id, ',' ORDER BY seq) FROM records")),
             QString(QStringLiteral("8|") + sentIds.join(',')));
    const QVector<Records::BoardRecord> back = readAll(cluster.connectionString());
    QCOMPARE(Records::exportCsv(back), Records::exportCsv(readAll(local)));
    // A record sent twice (its acknowledgement lost) is still there once.
    RecordStore fleet(cluster.connectionString());
    QVERIFY2(fleet.open(), qPrintable(fleet.error()));
    QVERIFY(fleet.insert(back.at(2)));
    QCOMPARE(cluster.psql("SELECT COUNT(*) FROM records"), QStringLiteral("8"));

    // A wrong password is said as such. A server that takes the connection and
    // never answers holds the sender: given up after fleetStallMs, and closing
    // does not wait for it. The next start sends what waited in the outbox.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString outbox = path("fleet-outbox.sqlite");
    const QString wrong = "host=" + cluster.socketDir() + " dbname=postgres user=bench password=wrong";
    const QString hung =
        QStringLiteral("host=127.0.0.1 port=%1 dbname=x user=y sslmode=disable connect_timeout=30")
            .arg(silent.serverPort());
    for (const auto &[fleet, problem] :
         {std::pair(wrong, "login refused"), std::pair(hung, "not reachable")}) {
        RecordWriter::Settings settings{outbox, fleet, 300, "bench-a", "multi"};
        settings.fleetStallMs = 1500;
        auto stuck = std::make_unique<RecordWriter>(settings, nullptr);
        QStringList problems;
        connect(stuck.get(), &RecordWriter::fleetProblem, this,
                [&problems](const QString &p) { problems.append(p); });
        stuck->submit(sampleRecord(8));
        QTRY_VERIFY_WITH_TIMEOUT(problems.contains(problem), 10000);
        QElapsedTimer closing;
        closing.start();
        stuck.reset();
        qInfo("closed in %lld ms after \"%s\"", closing.elapsed(), problem);
        QVERIFY(closing.elapsed() < 2000);
    }
    RecordWriter next({outbox, cluster.connectionString(), 300, "bench-a", "multi"}, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(cluster.psql("SELECT COUNT(*) FROM records"), QStringLiteral("10"), 15000);
}

// A Database value and what is taken: the kind, then the SQLite path or the libpq keywords and values.
void tst_Records::databaseSetting()
{
    using Kind = Records::DatabaseSetting::Kind;
    for (const auto &[text, taken] : std::initializer_list<std::pair<QString, QString>>{
             {"  ", "none"},
             {"host=db.example user=bench password='Pw-xyzzy, 9'", // blank and comma in a password
              "pg host=db.example|password=Pw-xyzzy, 9|user=bench"},
             {R"(dbname=production password='a;b#c\'d\\e f')",
              R"(pg dbname=production|password=a;b#c'd\e f)"},
             {"postgresql://bench:p%40ss@db.example:5433/production?sslmode=verify-full",
              "pg dbname=production|host=db.example|password=p@ss|port=5433|sslmode=verify-full|user=bench"},
             {"/share/fleet.sqlite", "sqlite /share/fleet.sqlite"},
             {"fleet.db", "sqlite fleet.db"},
             {"db.example", "invalid"},          // a bare host name
             {"host=db password='x", "invalid"}, // an unterminated quote
             {"hots=db", "invalid"}}) {          // an unknown keyword
        const Records::DatabaseSetting setting = Records::parseDatabaseSetting(text);
        QStringList pairs;
        for (const auto &pair : setting.params)
            pairs.append(pair.first + "=" + pair.second);
        pairs.sort();
        const QString seen = setting.kind == Kind::None         ? QString("none")
                             : setting.kind == Kind::SqliteFile ? "sqlite " + setting.path
                             : setting.kind == Kind::Postgres   ? "pg " + pairs.join('|')
                                                                : QString("invalid");
        QCOMPARE(text + " -> " + seen, text + " -> " + taken);
        // A refusal never repeats the value, which may hold a password.
        QVERIFY(setting.kind != Kind::Invalid ||
                (!setting.error.isEmpty() && !setting.error.contains("example") &&
                 !setting.error.contains("'x")));
        // The configuration file's line is taken as written, blanks and commas included.
        QCOMPARE(
            Records::rawIniValue("[chip]\nDatabase=x\n[Records]\r\nDatabase = " + text.trimmed() + "\r\n",
                                 "Records", "Database"),
            text.trimmed());
    }
}

QTEST_GUILESS_MAIN(tst_Records)
#include "tst_records.moc"
