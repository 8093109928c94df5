// The route's one XML tokenizer beside expat: the same events where it reads a part, in any
// pieces and through the writer's cursor alike; a refusal wherever expat refuses; and a
// decline, never a guess, for what the route leaves to the office.
#include "ooxml_package.h"
#include "xml_events.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using tl::test::cursorEvents;
using tl::test::expatEvents;
using tl::test::OurEvents;
using tl::test::ourEvents;

namespace {

// Every piece size up to 9 bytes puts a boundary at every position of a short input, and so
// inside every tag, reference and multi-byte character; then a few larger ones.
const qsizetype kPieces[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 64, 1 << 16};

// The main spreadsheet namespace, put together with other namespaces into the sheet row below.
const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

} // namespace

class TestXmlTokenizer : public QObject {
    Q_OBJECT
private slots:
    void readsAsExpatDoes_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("an empty root") << QByteArray("<a/>");
        // An XML declaration with standalone, a CRLF after it, three namespace declarations, a
        // prefixed attribute and inline text that has xml:space.
        QTest::newRow("a sheet as Excel writes it")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                          "<worksheet xmlns=\"") +
                   kMain +
                   "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                   "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\">"
                   "<dimension ref=\"A1:B2\"/><sheetData><row r=\"1\" spans=\"1:2\" x14ac:dyDescent=\"0.25\">"
                   "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"2\"><f>SUM(1,2)</f><v>3</v></c></row>"
                   "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a b </t></is></c>"
                   "</row></sheetData></worksheet>";
        // The byte order mark has to be skipped before the declaration, whose pseudo-attributes
        // use single quotes here.
        QTest::newRow("byte order mark, declaration in single quotes")
            << QByteArray("\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\n<a/>\n");
        QTest::newRow("declaration without encoding") << QByteArray("<?xml version=\"1.0\"?><a/>");
        // Every predefined entity plus decimal and hex character references, one of them needing
        // four UTF-8 bytes; a tab and a carriage return arrive as references.
        QTest::newRow("references") << QByteArray(
            "<a v=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#x1F600;\">&lt;x&gt; &amp; "
            "&#233;&#xe9;&#x10FFFF;&#9;&#13;</a>");
        // Characters of two, three and four UTF-8 bytes, which piece sizes up to 9 split at every
        // inner byte.
        QTest::newRow("multi-byte text")
            << QByteArray("<a b=\"\xC3\xA9\">\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 "
                          "\xEF\xBF\xBD \xEE\x80\x80 \xF4\x8F\xBF\xBF</a>");
        // An unprefixed attribute takes no namespace, xmlns="" undeclares the default for c, p is
        // rebound on d, and the xml prefix works without any declaration.
        QTest::newRow("namespaces in and out of scope")
            << QByteArray("<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\"><b p:x=\"1\" x=\"2\"><c xmlns=\"\"/>"
                          "<p:d xmlns:p=\"urn:q\" p:y=\"3\"/></b><e xml:lang=\"en\"/></p:a>");
        QTest::newRow("a prefix declared on the element it names")
            << QByteArray("<r><q:x xmlns:q=\"urn:q\" q:a=\"1\"/></r>");
        // White space around "=", before ">" and inside an end tag is allowed and must not show up
        // in names.
        QTest::newRow("white space in tags") << QByteArray("<a\n\tb = \"1\"\r\n c='2' >x</a\n>");
        QTest::newRow("quotes and > in values") << QByteArray("<a b='say \"hi\"' c=\"it's > 1\"/>");
        // "]]" with no ">" after it is ordinary text.
        QTest::newRow("brackets that do not end a section") << QByteArray("<a>]] ] ]x]]</a>");
        // XmlEventLog stops wanting text inside "skip" elements, so this row checks that "two" and
        // "three" are never handed over while "four" and "five" are.
        QTest::newRow("text only where wanted")
            << QByteArray("<a>one<skip>two<b>three</b></skip>four<skip/>five</a>");
        QTest::newRow("deep and empty") << QByteArray("<a><b><c><d><e></e></d></c></b></a>");
        QTest::newRow("names with digits, dots, dashes") << QByteArray("<a.b-c_1 x-y.z_2=\"v\"></a.b-c_1>");
        // Comments before and after the root, an empty one, and single dashes inside are all
        // allowed.
        QTest::newRow("comments") << QByteArray(
            "<!-- before --><a>x<!-- in - side -->y<!---->z</a><!-- after -->");
        // A CDATA section keeps markup and "]] ]>" literally, since only "]]>" ends it; the second
        // section is empty.
        QTest::newRow("CDATA") << QByteArray("<a>x<![CDATA[<y> & ]] ]>]]>z<![CDATA[]]></a>");
        // "xml-stylesheet" begins with "xml" yet is not the reserved target, so it is a plain
        // processing instruction.
        QTest::newRow("processing instructions")
            << QByteArray("<?xml version=\"1.0\"?><?pi x?><a><?pi?><?xml-stylesheet a?>t</a><?end ?>");
        QTest::newRow("document type alone") << QByteArray("<!DOCTYPE a><a/>");
        // A public and system identifier; with parameter entity parsing off, expat reads the name
        // but loads nothing.
        QTest::newRow("document type with an outside name")
            << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE a PUBLIC \"-//x//y\" 'http://x/y.dtd'>\n<a/>");
        // CRLF and a lone CR both become LF in text and in CDATA, while a character reference to
        // CR keeps it.
        QTest::newRow("line ends in text and CDATA")
            << QByteArray("<a>x\r\ny\rz\r\r\n<![CDATA[p\r\nq\rr]]>&#13;&#10;</a>");
        // In attribute values, literal tab, LF and CR become spaces (CRLF only one), while
        // references keep the characters.
        QTest::newRow("white space in values")
            << QByteArray("<a b=\"x\ty\nz\r\nw\rv\" c=\"&#9;&#10;&#13;\"/>");
        // The encoding name is matched regardless of case.
        QTest::newRow("encoding named in lower case")
            << QByteArray("<?xml version=\"1.0\" encoding=\"Utf-8\" standalone=\"no\"?><a/>");
        // A character reference with many leading zeros, which expat accepts.
        QTest::newRow("long character reference")
            << QByteArray("<a>&#x0000000000000000000000000000000000041;</a>");
        // Two hundred attributes on one tag, built by a lambda called in place.
        QTest::newRow("many attributes") << [] {
            QByteArray tag = "<a";
            for (int i = 0; i < 200; ++i)
                tag += " x" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
            return tag + "/>";
        }();
    }
    void readsAsExpatDoes() {
        QFETCH(QByteArray, xml);
        const auto expected = expatEvents(xml);
        // A row expat itself refuses would make the comparison meaningless, so it fails here
        // first.
        QVERIFY2(expected, "expat refuses the case itself");
        // Each piece size must give the same log; the handler joins text pieces, so only where
        // pieces split the input can change.
        for (const qsizetype piece : kPieces) {
            const OurEvents got = ourEvents(xml, piece);
            QVERIFY2(got.outcome == OurEvents::Outcome::Read,
                     qPrintable(QStringLiteral("not read, in pieces of %1: %2")
                                    .arg(piece)
                                    .arg(QString::fromStdString(got.log))));
            QCOMPARE(QString::fromStdString(got.log), QString::fromStdString(*expected));
        }
        // The cursor works on the whole part at once, and its tokens must also rebuild every byte.
        const auto cursor = cursorEvents(xml);
        QVERIFY2(cursor.read, "the writer's cursor refused it");
        QVERIFY2(cursor.bytesKept, "the writer's cursor lost bytes");
        QCOMPARE(QString::fromStdString(cursor.log), QString::fromStdString(*expected));
    }

    // What expat refuses is refused, by the reader in every piece size and by the writer's
    // cursor; what the route does not follow, though expat reads it, goes to the office.
    void refusesOrDeclines_data() {
        QTest::addColumn<QByteArray>("xml");
        // declared is true where expat reads the part but the route declines it, false where expat
        // refuses and the route must report it as malformed.
        QTest::addColumn<bool>("declined");
        // expatEvents stops on any entity declaration, so even this internal one counts as refused
        // on both sides.
        QTest::newRow("entity") << QByteArray("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>") << false;
        QTest::newRow("external entity")
            << QByteArray("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>") << false;
        // The XML declaration fixes the order: encoding comes before standalone.
        QTest::newRow("standalone before encoding")
            << QByteArray("<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><a/>") << false;
        QTest::newRow("mismatched end") << QByteArray("<a><b></a></b>") << false;
        QTest::newRow("unclosed root") << QByteArray("<a><b/>") << false;
        QTest::newRow("two roots") << QByteArray("<a/><b/>") << false;
        QTest::newRow("text after the root") << QByteArray("<a/>x") << false;
        QTest::newRow("text before the root") << QByteArray("x<a/>") << false;
        QTest::newRow("nothing") << QByteArray("") << false;
        QTest::newRow("only a declaration") << QByteArray("<?xml version=\"1.0\"?>") << false;
        QTest::newRow("< in a value") << QByteArray("<a b=\"<\"/>") << false;
        QTest::newRow("undefined entity") << QByteArray("<a>&nbsp;</a>") << false;
        QTest::newRow("undefined entity in a value") << QByteArray("<a b=\"&nbsp;\"/>") << false;
        QTest::newRow("reference to NUL") << QByteArray("<a>&#0;</a>") << false;
        QTest::newRow("reference to a surrogate") << QByteArray("<a>&#xD800;</a>") << false;
        QTest::newRow("reference past Unicode") << QByteArray("<a>&#x110000;</a>") << false;
        // Only a lower-case "x" opens a hex reference.
        QTest::newRow("reference in upper-case hex") << QByteArray("<a>&#X41;</a>") << false;
        QTest::newRow("unfinished reference") << QByteArray("<a>&amp</a>") << false;
        QTest::newRow("bare ampersand") << QByteArray("<a>fish & chips</a>") << false;
        // An overlong form, a surrogate encoded in UTF-8, a noncharacter, a sequence past the
        // Unicode range and one cut short are each refused.
        QTest::newRow("overlong UTF-8") << QByteArray("<a>\xC0\x80</a>") << false;
        QTest::newRow("UTF-8 surrogate") << QByteArray("<a>\xED\xA0\x80</a>") << false;
        QTest::newRow("U+FFFF") << QByteArray("<a>\xEF\xBF\xBF</a>") << false;
        QTest::newRow("UTF-8 past Unicode") << QByteArray("<a>\xF4\x90\x80\x80</a>") << false;
        QTest::newRow("cut UTF-8") << QByteArray("<a>\xE4\xB8</a>") << false;
        QTest::newRow("control character") << QByteArray("<a>\x01</a>") << false;
        QTest::newRow("control character in a comment") << QByteArray("<a><!-- \x02 --></a>") << false;
        // "]]>" may not appear in text outside a CDATA section.
        QTest::newRow("]]> in text") << QByteArray("<a>]]></a>") << false;
        QTest::newRow("double dash in a comment") << QByteArray("<a><!-- x -- y --></a>") << false;
        QTest::newRow("unclosed comment") << QByteArray("<a><!-- x </a>") << false;
        QTest::newRow("unclosed CDATA") << QByteArray("<a><![CDATA[x</a>") << false;
        // CDATA is allowed only in element content.
        QTest::newRow("CDATA outside the root") << QByteArray("<![CDATA[x]]><a/>") << false;
        QTest::newRow("processing instruction named xml") << QByteArray("<a><?xml x?></a>") << false;
        QTest::newRow("document type after the root") << QByteArray("<a/><!DOCTYPE a>") << false;
        // A backtick is not among the characters a public identifier literal may hold.
        QTest::newRow("a public id with a character it cannot hold")
            << QByteArray("<!DOCTYPE a PUBLIC \"-`/x\" \"y.dtd\"><a/>") << false;
        QTest::newRow("a document type with a keyword it does not know")
            << QByteArray("<!DOCTYPE a OTHER \"y.dtd\"><a/>") << false;
        QTest::newRow("a public id without its system literal")
            << QByteArray("<!DOCTYPE a PUBLIC \"-//x\"><a/>") << false;
        QTest::newRow("two document types") << QByteArray("<!DOCTYPE a><!DOCTYPE a><a/>") << false;
        QTest::newRow("unbound prefix") << QByteArray("<p:a/>") << false;
        QTest::newRow("unbound attribute prefix") << QByteArray("<a p:x=\"1\"/>") << false;
        QTest::newRow("attribute twice") << QByteArray("<a x=\"1\" x=\"2\"/>") << false;
        // The repeat follows 100 distinct names, so the duplicate check cannot stop at the first
        // few attributes.
        QTest::newRow("attribute twice among many") << [] {
            QByteArray tag = "<a";
            for (int i = 0; i < 100; ++i)
                tag += " x" + QByteArray::number(i) + "=\"1\"";
            return tag + " x7=\"2\"/>";
        }() << false;
        // Two prefixes bound to one namespace make p:x and q:x the same attribute name.
        QTest::newRow("one attribute through two prefixes")
            << QByteArray("<a xmlns:p=\"urn:u\" xmlns:q=\"urn:u\" p:x=\"1\" q:x=\"2\"/>") << false;
        QTest::newRow("attributes run together") << QByteArray("<a x=\"1\"y=\"2\"/>") << false;
        // A prefix cannot be bound to an empty namespace name.
        QTest::newRow("empty prefixed namespace") << QByteArray("<a xmlns:p=\"\"/>") << false;
        QTest::newRow("unquoted value") << QByteArray("<a x=1/>") << false;
        QTest::newRow("two colons") << QByteArray("<a xmlns:p=\"u\"><p:b:c/></a>") << false;
        // Even one space before the declaration makes it a misplaced processing instruction with
        // the reserved target.
        QTest::newRow("declaration not at the start") << QByteArray(" <?xml version=\"1.0\"?><a/>") << false;
        QTest::newRow("no version") << QByteArray("<?xml encoding=\"UTF-8\"?><a/>") << false;
        // Read by expat, left to the office here.
        QTest::newRow("name beyond ASCII") << QByteArray("<\xC3\xA9/>") << true;
        QTest::newRow("attribute name beyond ASCII") << QByteArray("<a \xC3\xA9=\"1\"/>") << true;
        QTest::newRow("another encoding")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>") << true;
        // The length is given because the bytes hold NULs, which would otherwise end the array
        // after two bytes.
        QTest::newRow("UTF-16") << QByteArray("\xFF\xFE<\0a\0/\0>\0", 10) << true;
        // An ATTLIST with a default value makes expat report t="s" on a, which the route could
        // only match by reading declarations.
        QTest::newRow("declarations of its own")
            << QByteArray("<!DOCTYPE a [<!ATTLIST a t CDATA \"s\">]><a/>") << true;
        // With a document type outside the document and no standalone, expat lets undeclared
        // entities pass, and the route cannot know what they hold.
        QTest::newRow("an entity the document type may declare outside")
            << QByteArray("<!DOCTYPE a SYSTEM \"a.dtd\"><a b=\"&x;\">&y;</a>") << true;
        // Declaring the xml prefix with its own namespace is allowed, though never needed.
        QTest::newRow("the XML namespace declared")
            << QByteArray("<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>") << true;
    }
    void refusesOrDeclines() {
        QFETCH(QByteArray, xml);
        QFETCH(bool, declined);
        // The declined column must agree with expat's own verdict, so a wrong row fails before the
        // route is checked.
        QCOMPARE(bool(expatEvents(xml)), declined);
        const auto expected = declined ? OurEvents::Outcome::Declined : OurEvents::Outcome::Malformed;
        for (const qsizetype piece : kPieces) {
            const OurEvents got = ourEvents(xml, piece);
            QVERIFY2(
                got.outcome == expected,
                qPrintable(
                    QStringLiteral("in pieces of %1: %2").arg(piece).arg(QString::fromStdString(got.log))));
        }
        // The cursor must not read the part either, whether it is malformed or declined.
        QVERIFY(!cursorEvents(xml).read);
    }

    // A refusal names the line it stands on, however the part arrived.
    void refusalNamesItsLine() {
        const QByteArray xml = "<a>\n<b>\n\n<c>&nbsp;</c>\n</b>\n</a>";
        for (const qsizetype piece : kPieces) {
            const OurEvents got = ourEvents(xml, piece);
            // For a malformed outcome the log holds the reason instead of events.
            QCOMPARE(QString::fromStdString(got.log), QStringLiteral("undefined entity at line 4"));
        }
    }

    // Every XML part of the shipped samples and of workbooks as xlsxwriter and openpyxl write
    // them is read, through the reader and the cursor, and gives expat's events.
    void realPartsAreReadAsExpatDoes() {
        QTemporaryDir dir;
        QProcess make;
        make.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(TL_TEST_SOURCE_DIR "/tests/engine/ooxml/make_cases.py"), dir.path()});
        QVERIFY(make.waitForFinished(120000));
        QCOMPARE(make.exitCode(), 0);
        QStringList books;
        const QDir samples(QStringLiteral(TL_TEST_SOURCE_DIR "/resources/Samples"));
        for (const QString& name : samples.entryList({"*.xlsx", "*.xlsm"}))
            books << samples.filePath(name);
        for (const QString& name : QDir(dir.path()).entryList({"*.xlsx", "*.xlsm"}))
            if (!name.startsWith(QLatin1String("damaged-")) && !name.startsWith(QLatin1String("number-")))
                books << dir.filePath(name);
        // Lower bounds on workbooks and parts keep the test from passing when the samples or the
        // script yield nothing.
        QVERIFY(books.size() > 4);
        int parts = 0;
        for (const QString& book : books) {
            const auto package = tl::ooxml::Package::open(book);
            for (const QString& entry : package->entries()) {
                // Only XML and relationship parts are compared; other entries are skipped.
                if (!entry.endsWith(QLatin1String(".xml")) && !entry.endsWith(QLatin1String(".rels")))
                    continue;
                const QByteArray xml = package->read(entry);
                const auto expected = expatEvents(xml);
                QVERIFY2(expected, qPrintable(book + ": " + entry));
                // One piece size of 64 KiB here, the largest in kPieces.
                const OurEvents got = ourEvents(xml, 1 << 16);
                QVERIFY2(got.outcome == OurEvents::Outcome::Read,
                         qPrintable(book + ": " + entry + ": " + QString::fromStdString(got.log)));
                QCOMPARE(QString::fromStdString(got.log), QString::fromStdString(*expected));
                const auto cursor = cursorEvents(xml);
                QVERIFY2(cursor.read && cursor.bytesKept, qPrintable(book + ": " + entry));
                QCOMPARE(QString::fromStdString(cursor.log), QString::fromStdString(*expected));
                ++parts;
            }
        }
        qInfo("%d parts of %d workbooks read alike", parts, int(books.size()));
        QVERIFY(parts > 20);
    }

    // A tag of megabytes, cut into the pieces a part inflates to, is read whole; so is long
    // text, delivered in pieces as it arrives.
    void longTagsAndTextsAreRead() {
        // A 3 MiB attribute value, text and comment each: 3145728 bytes, 48 pieces of 64 KiB that
        // a single token must span.
        for (const QByteArray& xml :
             {"<a b=\"" + QByteArray(3 << 20, 'x') + "\"/>", "<a>" + QByteArray(3 << 20, 'x') + "</a>",
              "<a><!--" + QByteArray(3 << 20, 'x') + "--></a>"}) {
            const OurEvents got = ourEvents(xml, 1 << 16);
            // The outcomes are compared as ints, so a mismatch prints as numbers.
            QCOMPARE(int(got.outcome), int(OurEvents::Outcome::Read));
            QCOMPARE(QString::fromStdString(got.log), QString::fromStdString(*expatEvents(xml)));
        }
    }
};

// Runs the slots under a QCoreApplication; the test needs no GUI.
QTEST_GUILESS_MAIN(TestXmlTokenizer)
#include "test_xml_tokenizer.moc"
