/*
 * Exercises how CHIntent records are read from and written to XML. One layout turns elements and
 * attributes into members. The typed layout spells out class, member name and member type, and a
 * third reader takes member types from a registered class. The tests build a text or a record,
 * pass it through a reader or writer, and compare the members, with a null record or null text
 * standing for refusal. The getters share one status flag, and classes have to be registered
 * before a text that relies on them is read. Later tests cover copying while reading, the nesting
 * bound, and which characters and names XML can hold.
 */
#include "orv/chintent.h"
#include "recordclasses.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QVector>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Status flag handed to the typed getters. The next getter call may overwrite it, so a test that
// cares about it has to look right after the call in question.
bool ok_;

// Leaves the status in ok_ and hands back just the text, so a test that must tell an absent member
// from an empty one also asks hasMember or isNull.
QString str(const HSharedPtr& r, const QString& name)
{
    return r->getString(name, ok_);
}

HSharedPtr rec(const HSharedPtr& r, const QString& name)
{
    return r->getHIntent(name, ok_);
}

}  // namespace

// Missing input, unreadable files, broken markup and blank text all come back as a null record, so
// callers have one condition to test for whichever reader they use.
TEST(RecordXmlAttributes, InputsThatGiveNoRecord)
{
    EXPECT_TRUE(CHIntent::loadFromXmlFile("").isNull());
    EXPECT_TRUE(CHIntent::loadFromXmlFile("/nonexistent/report.xml").isNull());
    EXPECT_TRUE(CHIntent::fromXml("").isNull());
    EXPECT_TRUE(CHIntent::fromXml("<a><b>1</b>").isNull());  // stops before the end tag
    EXPECT_TRUE(CHIntent::fromXml("<a><b>1</c></a>").isNull());  // mismatched tags
    EXPECT_TRUE(CHIntent::fromXml("not xml").isNull());
    EXPECT_TRUE(CHIntent::fromTypedXml("  \n ").isNull());
    EXPECT_TRUE(CHIntent::fromXmlByClass("").isNull());
}

TEST(RecordXmlAttributes, ElementsAttributesAndText)
{
    // One attribute is enough to make an element a record of its own. The attribute x is stored as
    // "x__attr", and the element's text under its class name plus "__value", here "item__value".
    HSharedPtr top = CHIntent::fromXml(R"(<item x="1">t</item>)");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->className(), "item");
    EXPECT_EQ(str(top, "x__attr"), "1");
    EXPECT_EQ(str(top, "item__value"), "t");

    // A top element with nothing but text has no members to hold, so its tag becomes a member of a
    // record of class "anonymous". The entity arrives decoded.
    HSharedPtr leaf = CHIntent::fromXml("<?xml version=\"1.0\"?><!-- c --><only>text &amp; more</only>");
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->className(), "anonymous");
    EXPECT_EQ(str(leaf, "only"), "text & more");

    // Repeated text elements gather into one string list in document order. The empty element e
    // still makes a member, whose text is null.
    HSharedPtr texts = CHIntent::fromXml("<r><v>a</v><v>b</v><v>c</v><e/></r>");
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->getStringList("v", ok_), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(ok_);
    EXPECT_TRUE(texts->hasMember("e"));
    EXPECT_TRUE(str(texts, "e").isNull());

    // An attribute or a child element makes each c a record, and three of the same name form a
    // list. The middle one has no text, so it gets no "c__value" member at all rather than an
    // empty one.
    HSharedPtr records = CHIntent::fromXml(R"(<r><c id="1">x</c><c id="2"/><c id="3"><k>v</k></c></r>)");
    ASSERT_TRUE(records);
    ASSERT_EQ(records->listSize("c"), 3);
    HSharedPtr third = records->getHIntentAt("c", 2, ok_);
    EXPECT_EQ(third->className(), "c");
    EXPECT_EQ(str(third, "id__attr"), "3");
    EXPECT_EQ(str(third, "k"), "v");
    // The parent is a plain pointer to the record that holds the list, so it is meaningful while
    // that outer record is alive.
    EXPECT_EQ(third->parent(), records.data());
    EXPECT_EQ(str(records->getHIntentAt("c", 0, ok_), "c__value"), "x");
    EXPECT_FALSE(records->getHIntentAt("c", 1, ok_)->hasMember("c__value"));

    // An indented element with an attribute keeps the white space between its children.
    HSharedPtr indented = CHIntent::fromXml("<r a=\"1\">\n  <k>v</k>\n</r>");
    ASSERT_TRUE(indented);
    // The text before k is a newline and two spaces, the text after it a newline; the two pieces
    // are joined in order and k's own text stays out.
    EXPECT_EQ(str(indented, "r__value"), "\n  \n");
}

TEST(RecordXmlAttributes, SameNamedNestingKeepsFollowingSiblings)
{
    // The end of an element has to be found by nesting, not by the first matching tag name.
    // Stopping at the first inner end tag would close the outer a early and lose b and the second
    // inner a.
    HSharedPtr r = CHIntent::fromXml("<a><a><x>1</x></a><b>2</b><a><x>3</x></a></a>");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->className(), "a");
    EXPECT_EQ(str(r, "b"), "2");
    ASSERT_EQ(r->listSize("a"), 2);
    EXPECT_EQ(str(r->getHIntentAt("a", 1, ok_), "x"), "3");
}

TEST(RecordXmlAttributes, RepeatedNamesMixingTextAndRecords)
{
    // A text member takes the second element's text even when it has children;
    // a record member then becomes a list of records (a leaf adds nothing).
    HSharedPtr r = CHIntent::fromXml("<r><s>1</s><s><k>v</k></s><c><k>1</k></c><c>leaf</c><c><k>2</k></c></r>");
    ASSERT_TRUE(r);
    // The second s has no text of its own, yet it still counts as an entry, so the list has two.
    EXPECT_EQ(r->listSize("s"), 2);
    EXPECT_EQ(r->getStringAt("s", 0, ok_), "1");
    // The leaf between the two c records is dropped, so index 1 is the third c element in the
    // text, the one with k equal to 2.
    EXPECT_EQ(r->listSize("c"), 2);
    EXPECT_EQ(str(r->getHIntentAt("c", 1, ok_), "k"), "2");
}

TEST(RecordXmlAttributes, EngineReports)
{
    // Deletes its directory when it goes out of scope, so the report files written below last
    // until the end of the test.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString combined = dir.filePath("DQM_Combined_Report_1.xml");
    // The raw string opens directly with the XML declaration because XML allows nothing before it,
    // not even a line break.
    ASSERT_TRUE(orvtest::writeTextFile(combined, R"(<?xml version="1.0" encoding="UTF-8"?>
<report>
  <updatetobeappliedreport>
    <system>
      <has_failed_dependencies>false</has_failed_dependencies>
      <has_omitted_components>0</has_omitted_components>
      <needs_install>
        <component>
          <filename>cp1.zip</filename>
          <name>Orvane Agent</name>
          <version>2.5.6</version>
          <installedversion></installedversion>
          <reboot_required>Yes</reboot_required>
        </component>
      </needs_install>
    </system>
  </updatetobeappliedreport>
  <inventoryreport>
    <component><filename>cp1.zip</filename><typeofcomponent>Software</typeofcomponent></component>
    <component><filename>cp2.zip</filename><typeofcomponent>Firmware</typeofcomponent></component>
  </inventoryreport>
  <faileddependencyreport>
    <system>
      <component>
        <filename>cp3.zip</filename><name>Driver</name><version>1</version>
        <failed_dependencies_list><failed_dependency>Missing</failed_dependency></failed_dependencies_list>
      </component>
    </system>
  </faileddependencyreport>
</report>
)"));
    HSharedPtr report = CHIntent::loadFromXmlFile(combined);
    ASSERT_TRUE(report);
    // The path descends by member name, one record per step. It fits here because each of these
    // elements occurs once in its parent.
    HSharedPtr needs = report->getHIntentByPath({"updatetobeappliedreport", "system", "needs_install"});
    ASSERT_TRUE(needs);
    HSharedPtr component = rec(needs, "component");  // a single component is a record
    ASSERT_TRUE(component);
    EXPECT_EQ(str(component, "name"), "Orvane Agent");
    // Qt treats a null string as equal to an empty one, so this accepts either; the isNull check
    // on PreviousVersion further down is the stricter form.
    EXPECT_EQ(str(component, "installedversion"), "");
    EXPECT_EQ(str(report->getHIntentByPath({"updatetobeappliedreport", "system"}), "has_failed_dependencies"), "false");
    // With two component elements the same member is a list. Code that reads such reports has to
    // handle both shapes, depending on how many elements the report holds.
    EXPECT_EQ(rec(report, "inventoryreport")->listSize("component"), 2);
    HSharedPtr failed = report->getHIntentByPath({"faileddependencyreport", "system", "component"});
    ASSERT_TRUE(failed);
    EXPECT_EQ(str(rec(failed, "failed_dependencies_list"), "failed_dependency"), "Missing");

    const QString details = dir.filePath("DQM_Execution_Details_1.xml");
    ASSERT_TRUE(orvtest::writeTextFile(details, R"(<?xml version="1.0"?>
<executiondetails>
  <startuperror>0</startuperror>
  <errorreport><errorcode>E1</errorcode></errorreport>
  <noderesults>
    <node><name>localhost</name><error><code>12</code></error></node>
    <node><name>LOCALHOST</name><error><code>13</code></error></node>
  </noderesults>
</executiondetails>
)"));
    HSharedPtr exec = CHIntent::loadFromXmlFile(details);
    ASSERT_TRUE(exec);
    EXPECT_EQ(str(exec, "startuperror"), "0");
    HSharedPtr nodes = rec(exec, "noderesults");
    ASSERT_EQ(nodes->listSize("node"), 2);
    // Index 1 is the second node, so its code is 13. The node names differ in case alone and both
    // nodes are kept as separate entries.
    EXPECT_EQ(str(rec(nodes->getHIntentAt("node", 1, ok_), "error"), "code"), "13");

    const QString install = dir.filePath("DQM_InstallDetails.xml");
    ASSERT_TRUE(orvtest::writeTextFile(install, R"(<InstallDetails>
  <IsInstallerSuccess>true</IsInstallerSuccess>
  <NodeReturnCode>3</NodeReturnCode>
  <ComponentCount>2</ComponentCount>
  <ComponentResults>
    <Component><ComponentName>a.zip</ComponentName><ResultCode>1</ResultCode><IsComponentSuccess>true</IsComponentSuccess><PreviousVersion/></Component>
    <Component><ComponentName>b.zip</ComponentName><ResultCode>0</ResultCode><IsComponentSuccess>false</IsComponentSuccess></Component>
  </ComponentResults>
</InstallDetails>
)"));
    HSharedPtr installed = CHIntent::loadFromXmlFile(install);
    ASSERT_TRUE(installed);
    // The file says nothing about types, yet the element text can be fetched as a number.
    EXPECT_EQ(installed->getLongLong("NodeReturnCode", ok_), 3);
    HSharedPtr results = rec(installed, "ComponentResults");
    ASSERT_EQ(results->listSize("Component"), 2);
    EXPECT_EQ(str(results->getHIntentAt("Component", 0, ok_), "ComponentName"), "a.zip");
    EXPECT_TRUE(str(results->getHIntentAt("Component", 0, ok_), "PreviousVersion").isNull());

    // Loading from a file treats a document that ends before its last end tag like the string
    // reader does: no partial record comes back.
    ASSERT_TRUE(orvtest::writeTextFile(dir.filePath("cut.xml"), "<a><b>1</b>"));
    EXPECT_TRUE(CHIntent::loadFromXmlFile(dir.filePath("cut.xml")).isNull());
}

TEST(RecordXmlAttributes, Writing)
{
    // Builds one member of many kinds, writes the attribute layout, checks fragments of the text
    // and then reads the text back.
    CHIntent r("Item");
    r.enableActiveRecord();
    r.setString("id__attr", "7");
    r.setString("Item__value", "body");
    // Too large for 32 bits, so a conversion through a narrower integer would show up in the text.
    r.setLongLong("n", 5000000000LL);
    // Has nine significant digits and an exact binary form. Formatting with six digits would give
    // 1.23457e+06 and lose the rest.
    r.setDouble("d", 1234567.25);
    r.setBool("b", true);
    // The second entry is the very sequence that ends a CDATA section, so it cannot be placed
    // inside one unchanged; the comparison after reading back covers it.
    r.setStringList("sl", {"a<b", "]]>"});
    r.setIntList("il", {1, 2});
    CHIntent child("Child");
    child.setString("k", "v & w");
    r.setHIntentFromPointer("c", &child, false);
    const QString xml = r.toXml(true);
    EXPECT_TRUE(xml.trimmed().startsWith("<Item id=\"7\">")) << xml.toStdString();
    // The h_id member stays out of this layout, whereas the typed round trip below expects it to
    // survive.
    EXPECT_FALSE(xml.contains("h_id"));
    EXPECT_FALSE(xml.contains("__attr"));
    EXPECT_TRUE(xml.contains("<n>5000000000</n>"));
    EXPECT_TRUE(xml.contains("<d>1234567.25</d>"));
    EXPECT_TRUE(xml.contains("<b>true</b>"));
    EXPECT_TRUE(xml.contains("<sl><![CDATA[a<b]]></sl>"));
    EXPECT_TRUE(xml.contains("<il>2</il>"));
    EXPECT_TRUE(xml.contains("<k>v &amp; w</k>"));
    EXPECT_FALSE(xml.contains("<?xml"));

    HSharedPtr back = CHIntent::fromXml(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(str(back, "id__attr"), "7");
    EXPECT_EQ(back->getStringList("sl", ok_), (QStringList{"a<b", "]]>"}));
    EXPECT_EQ(str(rec(back, "c"), "k"), "v & w");
    // Checks for containment rather than equality, since an element with children also collects
    // the white space between them as its own text.
    EXPECT_TRUE(str(back, "Item__value").contains("body"));
}

TEST(RecordXmlTyped, RoundTripKeepsClassKindsAndValues)
{
    // Sets up a record with single values, lists and nested records, because this layout promises
    // to restore the type of each member as well as its value.
    HSharedPtr r(new CHIntent("Every"));
    r->enableActiveRecord();
    r->setLongLong("h_id", 4);
    r->setBool("b", true);
    r->setLongLong("ll", -5000000000LL);
    r->setDouble("d", 1234567.25);
    r->setString("s", "x ]]> <y>");
    r->setString("empty", "");
    // The empty second entry must come back as an entry; dropping it would shorten the list to
    // one.
    r->setStringList("sl", {"a", ""});
    r->setIntList("il", {1, 5000000000LL});
    r->setDoubleList("dl", {0.1, -2.5});
    r->setDouble("whole", 2.0);
    // NaN does not equal itself, which is why the check after reading uses std::isnan instead of a
    // comparison.
    r->setDouble("nan", std::numeric_limits<double>::quiet_NaN());
    // Infinities need a spelling of their own in text, and the last value is the largest finite
    // double, which takes 17 significant digits to read back unchanged.
    r->setDoubleList("extremes", {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  -0.0, 1.7976931348623157e308});
    r->setBoolList("bl", {false, true});
    // An empty list is still a member with a type, so the comparison of names and types below
    // fails if it is skipped on either way.
    r->setStringList("none", {});
    CHIntent child("Child");
    child.setString("k", "v");
    CHIntent grandchild("Grand");
    grandchild.setIntList("g", {3});
    child.setHIntentFromPointer("gc", &grandchild, false);
    r->setHIntentFromPointer("c", &child, false);
    r->setHIntentList("cl", {HSharedPtr(new CHIntent(child)), HSharedPtr(new CHIntent("Other"))}, false);

    const QString xml = r->toXml(false);
    HSharedPtr back = CHIntent::fromTypedXml(xml);
    ASSERT_TRUE(back) << xml.toStdString();
    EXPECT_EQ(back->className(), "Every");
    // Both name lists are sorted before comparing, so the test does not depend on the order in
    // which members are returned.
    QStringList names = r->memberNames();
    QStringList backNames = back->memberNames();
    names.sort();
    backNames.sort();
    EXPECT_EQ(backNames, names);
    for (const QString& name : names)
        EXPECT_EQ(back->memberType(name), r->memberType(name)) << name.toStdString();
    EXPECT_EQ(back->getLongLong("h_id", ok_), 4);
    EXPECT_EQ(back->getLongLong("ll", ok_), -5000000000LL);
    EXPECT_EQ(back->getDouble("d", ok_), 1234567.25);
    EXPECT_EQ(str(back, "s"), "x ]]> <y>");
    EXPECT_EQ(back->getStringList("sl", ok_), (QStringList{"a", ""}));
    EXPECT_EQ(back->getIntList("il", ok_), (IntList{1, 5000000000LL}));
    EXPECT_EQ(back->getDoubleList("dl", ok_), (DoubleList{0.1, -2.5}));
    EXPECT_EQ(back->getDouble("whole", ok_), 2.0);
    EXPECT_TRUE(std::isnan(back->getDouble("nan", ok_)));
    EXPECT_EQ(back->getDoubleList("extremes", ok_), r->getDoubleList("extremes", ok_));
    EXPECT_EQ(back->getBoolList("bl", ok_), (BoolList{false, true}));
    EXPECT_EQ(rec(back, "c")->className(), "Child");
    // Reading has to link nested records to the record built from the text, both for a single
    // record and for list entries, as the last check repeats.
    EXPECT_EQ(rec(back, "c")->parent(), back.data());
    EXPECT_EQ(back->getHIntentByPath({"c", "gc"})->getIntList("g", ok_), IntList{3});
    ASSERT_EQ(back->listSize("cl"), 2);
    EXPECT_EQ(back->getHIntentAt("cl", 1, ok_)->className(), "Other");
    EXPECT_EQ(back->getHIntentAt("cl", 0, ok_)->parent(), back.data());
}

// A record element without a class reads as class "NULL"; written out again
// it must read back, at the top and nested, instead of being refused.
TEST(RecordXmlTyped, RecordWithoutClassReadsBack)
{
    // In turn: no attribute, an attribute with a different name than CType, and a nested record
    // lacking its class.
    const char* const cases[] = {
        R"(<CHIntent><Member Name="a" Type="String">x</Member></CHIntent>)",
        R"(<CHIntent CTy="T"><Member Name="a" Type="String">x</Member></CHIntent>)",
        (R"(<CHIntent CType="T"><Member Name="c" Type="CHIntent"><CHIntent><Member Name="k" Type="String">v</Member>)"
         R"(</CHIntent></Member></CHIntent>)"),
    };
    for (const char* text : cases) {
        HSharedPtr first = CHIntent::fromTypedXml(text);
        ASSERT_TRUE(first) << text;
        // The writer cannot simply put out CType="NULL" for these, because the reader refuses a
        // top record with that class and drops a nested one. Comparing the first and second
        // written texts shows that another pass changes nothing.
        const QString written = first->toXml(false);
        HSharedPtr back = CHIntent::fromTypedXml(written);
        ASSERT_TRUE(back) << written.toStdString();
        EXPECT_EQ(back->toXml(false), written);
    }
}

TEST(RecordXmlTyped, ReadingRules)
{
    const QString text = R"(<CHIntent CType="T">
  <Member Name="b1" Type="Bool">1</Member>
  <Member Name="b2" Type="Bool">True</Member>
  <Member Name="b3" Type="Bool">TRUE</Member>
  <Member Name="b4" Type="Bool">0</Member>
  <Member Name="b5" Type="Bool">no</Member>
  <Member Name="bad" Type="LongLong">12x</Member>
  <Member Name="badd" Type="Double">x</Member>
  <Member Name="unknown" Type="Whatever">x</Member>
  <Member Name="il" Type="IntList"><QLONGLONG>1</QLONGLONG><qlonglong>x</qlonglong><string>2</string><qlonglong>3</qlonglong></Member>
  <Member Name="nullchild" Type="CHIntent"><CHIntent CType="NULL"><Member Name="z" Type="String">z</Member></CHIntent></Member>
  <Member Name="after" Type="String"><![CDATA[kept]]></Member>
  <Member Name="hl" Type="HIntentList"><chintent><Member Name="k" Type="String">v</Member></chintent><other/></Member>
</CHIntent>)";
    // An unusable member is left out while the rest of the document is still read. The document
    // fails as a whole for a wrong top element, a "NULL" top class, a missing end tag or an
    // element inside a single value.
    HSharedPtr r = CHIntent::fromTypedXml(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->className(), "T");
    for (const char* name : {"b1", "b2", "b3"})
        EXPECT_TRUE(r->getBool(name, ok_)) << name;
    // Text not recognised as true gives false, and ok_ shows that the member exists. That differs
    // from numbers, where unreadable text drops the member.
    for (const char* name : {"b4", "b5"}) {
        EXPECT_FALSE(r->getBool(name, ok_)) << name;
        EXPECT_TRUE(ok_) << name;
    }
    EXPECT_FALSE(r->hasMember("bad"));
    EXPECT_FALSE(r->hasMember("badd"));
    EXPECT_FALSE(r->hasMember("unknown"));
    // Entry tags match regardless of case, so the first 1 counts. The unreadable x and the string
    // entry are passed over without spoiling the list, which leaves 1 and 3.
    EXPECT_EQ(r->getIntList("il", ok_), (IntList{1, 3}));
    // The nested record is discarded together with its content. Its member z must not slip into
    // the outer record, and reading must resume at the following member, which the check of
    // "after" confirms.
    EXPECT_FALSE(r->hasMember("nullchild"));
    EXPECT_FALSE(r->hasMember("z"));
    EXPECT_EQ(str(r, "after"), "kept");
    // The lower-case element counts as a record and the unrelated element beside it is skipped, so
    // one entry remains. It names no class and therefore reads as "NULL".
    ASSERT_EQ(r->listSize("hl"), 1);
    EXPECT_EQ(r->getHIntentAt("hl", 0, ok_)->className(), "NULL");

    EXPECT_TRUE(CHIntent::fromTypedXml(R"(<CHIntent CType="NULL"><Member Name="a" Type="String">x</Member></CHIntent>)")
                    .isNull());
    EXPECT_TRUE(CHIntent::fromTypedXml(R"(<Other CType="T"/>)").isNull());
    EXPECT_TRUE(CHIntent::fromTypedXml(R"(<CHIntent CType="T"><Member Name="a" Type="String">x</Member>)").isNull());
    // An element inside a single-value member is an error of the document.
    EXPECT_TRUE(CHIntent::fromTypedXml(R"(<CHIntent CType="T"><Member Name="a" Type="String"><x/></Member></CHIntent>)")
                    .isNull());
    // Registered classes come with their own members.
    registerTestVmoDetailsClass();
    // The text gives the user name alone, so "localvmo" can come just from the registered class.
    // That is why registration has to happen first.
    HSharedPtr details = CHIntent::fromTypedXml(
        R"(<CHIntent CType="CORVVmoDetails"><Member Name="username" Type="String">u</Member></CHIntent>)");
    ASSERT_TRUE(details);
    EXPECT_EQ(str(details, "username"), "u");
    EXPECT_EQ(str(details, "vmoname"), "localvmo");
}

TEST(RecordXmlClass, TextsTakeTheKindsOfTheClass)
{
    // Has to run before reading: the member types for CTestComponent come from the registered
    // class, since the text carries plain strings.
    registerTestRecordClasses();
    const QString text = R"(<Holder>
  <CTestComponent>
    <id>C1</id>
    <waittime>30</waittime>
    <size>big</size>
    <locked>TRUE</locked>
    <updatableby>VMO</updatableby>
    <updatableby>DQM/ORV</updatableby>
    <name>first</name>
    <name>second</name>
    <extra a="1">x</extra>
  </CTestComponent>
  <CTestComponent><id>C2</id></CTestComponent>
</Holder>)";
    HSharedPtr r = CHIntent::fromXmlByClass(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->className(), "Holder");
    // Holder is read as an ordinary record, and the class lookup takes effect on the elements
    // inside it.
    ASSERT_EQ(r->listSize("CTestComponent"), 2);
    HSharedPtr c = r->getHIntentAt("CTestComponent", 0, ok_);
    EXPECT_EQ(c->className(), "CTestComponent");
    EXPECT_EQ(str(c, "id"), "C1");
    EXPECT_EQ(c->getLongLong("waittime", ok_), 30);
    EXPECT_EQ(c->getLongLong("size", ok_), 0);  // not a number: kept
    EXPECT_TRUE(c->getBool("locked", ok_));
    // Repeated elements fill a list, and the same happens to name, which the text also gives
    // twice.
    EXPECT_EQ(c->getStringList("updatableby", ok_), (QStringList{"VMO", "DQM/ORV"}));
    EXPECT_EQ(c->getStringList("name", ok_), (QStringList{"first", "second"}));
    // This reader ignores attributes, so extra stays a plain string. In the attribute layout the
    // same element would become a record with "a__attr".
    EXPECT_EQ(str(c, "extra"), "x");
    EXPECT_FALSE(c->hasMember("a__attr"));
    EXPECT_EQ(str(r->getHIntentAt("CTestComponent", 1, ok_), "id"), "C2");

    HSharedPtr leaf = CHIntent::fromXmlByClass("<only>t</only>");
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->className(), "anonymous");
    EXPECT_TRUE(CHIntent::fromXmlByClass("<a><b>").isNull());
}

TEST(RecordXmlAttributes, ReaderOnAStreamStopsAtItsDocument)
{
    QXmlStreamReader reader(QString("<r><k>v</k></r>"));
    // The second argument selects the layout: true for elements and attributes, false for typed
    // records. The caller owns the reader and can inspect its error afterwards.
    HSharedPtr r = CHIntent::fromXmlReader(reader, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(str(r, "k"), "v");
}

namespace {

// Counts clones, to see that readers put the children they build in place
// instead of copying every subtree again at every level.
int g_clones = 0;

// A copy made through clone() raises the counter, while create() returns an empty record without
// touching it. A reader can thus make as many new records as it needs and still leave the count at
// zero.
class CCountedRecord : public CHIntent
{
public:
    CCountedRecord() : CHIntent("CCountedRecord") {}
    CCountedRecord(const CCountedRecord& other) : CHIntent(other) {}
    CHIntent* clone() const override
    {
        ++g_clones;
        return new CCountedRecord(*this);
    }
    CHIntent* create() const override { return new CCountedRecord(); }
};

}  // namespace

TEST(RecordReaders, ChildrenAreNotClonedWhileReading)
{
    // The registered name equals the element and member name used below, so the records at every
    // level of the texts refer to this class.
    CHIntent::registerClass("CCountedRecord", HSharedPtr(new CCountedRecord()));
    QString xml = "<CCountedRecord>";
    QString json = "{";
    // Opens 20 levels inside the outermost record. The trailing comma in the JSON is valid because
    // another member follows at each level, in the end "v".
    for (int i = 0; i < 20; ++i) {
        xml += "<CCountedRecord><x>1</x>";
        json += "\"CCountedRecord\":{\"x\":1,";
    }
    xml += "<v>leaf</v>";
    json += "\"v\":\"leaf\"";
    // In the XML each closed level is followed by a sibling of the same name, so a record already
    // in place has to turn into a list of two. That step must not copy the subtree either. The
    // JSON keeps one record per level.
    for (int i = 0; i < 20; ++i) {
        xml += "</CCountedRecord><CCountedRecord><y>2</y></CCountedRecord>";
        json += "}";
    }
    xml += "</CCountedRecord>";
    json += "}";

    // Reset after registration so that the count covers reading alone.
    g_clones = 0;
    HSharedPtr fromXml = CHIntent::fromXmlByClass(xml);
    ASSERT_TRUE(fromXml);
    EXPECT_EQ(g_clones, 0);
    HSharedPtr fromJson = CHIntent::fromJson(json);
    ASSERT_TRUE(fromJson);
    EXPECT_EQ(g_clones, 0);

    // Twenty equal names lead from the outermost JSON record to the innermost, the one that holds
    // "v".
    QStringList path;
    for (int i = 0; i < 20; ++i)
        path.append("CCountedRecord");
    ASSERT_TRUE(fromJson->getHIntentByPath(path));
    EXPECT_EQ(fromJson->getHIntentByPath(path)->getString("v", ok_), "leaf");
    EXPECT_EQ(fromXml->listSize("CCountedRecord"), 2);
    // Index 0 is the deep chain and index 1 the small sibling with y, in document order.
    HSharedPtr inner = fromXml->getHIntentAt("CCountedRecord", 0, ok_);
    EXPECT_EQ(inner->parent(), fromXml.data());
    EXPECT_EQ(inner->className(), "CCountedRecord");
}

namespace {

// The readers' nesting bound, as a number of elements.
const int kDepth = 256;

QString nestedAttributes(int depth)
{
    // Gives exactly depth elements, the innermost holding text: depth 2 yields an a inside an a
    // around "x".
    return QString("<a>").repeated(depth) + "x" + QString("</a>").repeated(depth);
}

// depth nested records, each held by a member of the one above.
QString nestedTyped(int records, const QString& memberType)
{
    // Any value other than "CHIntent" selects the list form.
    const QString open = memberType == "CHIntent" ? QString(R"(<Member Name="c" Type="CHIntent">)")
                                                  : QString(R"(<Member Name="c" Type="HIntentList">)");
    // Each record but the innermost adds a record element and a member element, so the depth is 2
    // * records - 1. With 128 records that is 255, within the bound of 256; with 129 it is 257 and
    // beyond it.
    return QString(R"(<CHIntent CType="T">)" + open).repeated(records - 1) + R"(<CHIntent CType="T"/>)" +
           QString("</Member></CHIntent>").repeated(records - 1);
}

}  // namespace

TEST(RecordXmlDepth, DocumentsDeeperThanTheBoundAreRefused)
{
    const QString error = QStringLiteral("XML nested deeper than %1 elements").arg(kDepth);
    // Pairs a text at or just under the bound with one beyond it. The very deep ones, 40000
    // elements or 20000 typed records making 39999, must be refused in the same orderly way as
    // those barely too deep.
    const struct {
        const char* name;
        QString accepted;
        QString refused;
        bool attributeLayout;
    } cases[] = {
        {"attribute", nestedAttributes(kDepth), nestedAttributes(kDepth + 1), true},
        {"attribute, 40000", nestedAttributes(kDepth), nestedAttributes(40000), true},
        // A typed record is an element and its member another.
        {"typed record", nestedTyped(kDepth / 2, "CHIntent"), nestedTyped(kDepth / 2 + 1, "CHIntent"), false},
        {"typed list", nestedTyped(kDepth / 2, "HIntentList"), nestedTyped(kDepth / 2 + 1, "HIntentList"), false},
        {"typed, 40000", nestedTyped(kDepth / 2, "CHIntent"), nestedTyped(20000, "CHIntent"), false},
    };
    for (const auto& c : cases) {
        // A stream reader is used up by reading, so each text gets a fresh one.
        QXmlStreamReader accepted(c.accepted);
        EXPECT_TRUE(CHIntent::fromXmlReader(accepted, c.attributeLayout)) << c.name;
        QXmlStreamReader refused(c.refused);
        EXPECT_TRUE(CHIntent::fromXmlReader(refused, c.attributeLayout).isNull()) << c.name;
        // The refusal is left as an error on the caller's reader, which tells it apart from other
        // reasons for a null record.
        EXPECT_EQ(refused.errorString(), error) << c.name;
    }
    // The remaining entry points, by class, typed text and file, have to hold the same bound.
    EXPECT_TRUE(CHIntent::fromXmlByClass(nestedAttributes(kDepth)));
    EXPECT_TRUE(CHIntent::fromXmlByClass(nestedAttributes(kDepth + 1)).isNull());
    EXPECT_TRUE(CHIntent::fromXmlByClass(nestedAttributes(40000)).isNull());
    EXPECT_TRUE(CHIntent::fromTypedXml(nestedTyped(20000, "HIntentList")).isNull());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(orvtest::writeTextFile(dir.filePath("deep.xml"), nestedAttributes(40000).toUtf8()));
    EXPECT_TRUE(CHIntent::loadFromXmlFile(dir.filePath("deep.xml")).isNull());
    // A refused document leaves nothing behind: the next one reads.
    EXPECT_TRUE(CHIntent::fromXml(nestedAttributes(kDepth)));
}

TEST(RecordXmlDepth, RecordsTheReadersWouldRefuseAreNotWritten)
{
    // levels nested objects under the top record; its innermost holds a string.
    auto chain = [](int levels) {
        // For levels equal to 2 the text is {"a":{"a":{"v":"x"}}}, which makes three records with
        // the top one included.
        HSharedPtr r =
            CHIntent::fromJson(QString("{\"a\":").repeated(levels) + "{\"v\":\"x\"}" + QString("}").repeated(levels));
        // A non-fatal check, because the fatal gtest assertions return without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(r);
        return r;
    };
    const QString error = QStringLiteral("record nested deeper than %1 XML elements").arg(kDepth);
    // Attribute layout: one element per record and one for the string.
    // Typed layout: two elements per record level, one for the string's member.
    const struct {
        bool attributeLayout;
        // Largest number of levels that can still be read back. In the attribute layout 254 levels
        // are 255 records plus the string, 256 elements. In the typed layout 127 levels are 128
        // records, 127 members between them and the member for the string, again 256.
        int fits;
    } cases[] = {{true, kDepth - 2}, {false, kDepth / 2 - 1}};
    for (const auto& c : cases) {
        QString reason;
        const QString xml = chain(c.fits)->toXml(c.attributeLayout, &reason);
        EXPECT_TRUE(reason.isNull()) << reason.toStdString();
        HSharedPtr back = c.attributeLayout ? CHIntent::fromXml(xml) : CHIntent::fromTypedXml(xml);
        ASSERT_TRUE(back) << c.attributeLayout;
        // The path is the name "a" repeated once per level, so it ends at the record with the
        // string. This proves that the deepest accepted record comes back whole.
        EXPECT_EQ(back->getHIntentByPath(QVector<QString>(c.fits, "a").toList())->getString("v", ok_), "x");

        // One more level gives a null text plus a reason, so the writer does not produce a
        // document that its own reader would turn down.
        EXPECT_TRUE(chain(c.fits + 1)->toXml(c.attributeLayout, &reason).isNull());
        EXPECT_EQ(reason, error);
    }
}

namespace {

// One text in every place the writers put text; the reader of the layout
// gives it back from there.
struct Place {
    // Shown in failure messages to tell which place went wrong.
    const char* name;
    // Selects the writer and the matching reader together; put and get fit just this layout.
    bool attributeLayout;
    // Stores the text in an empty record, and get fetches it from the record that was read back.
    // Both sides strip or add the same prefix where one is used.
    std::function<void(CHIntent&, const QString&)> put;
    std::function<QString(const HSharedPtr&)> get;
};

const std::vector<Place>& places()
{
    // Built on the first call and shared by the tests. The name cases put a letter before the text
    // and remove it with mid(1), so the name is not made of the tested text alone. The list with
    // one entry is read as a single string, because one element in the attribute layout leaves no
    // sign of a list.
    static const std::vector<Place> all = {
        {"typed string", false, [](CHIntent& r, const QString& t) { r.setString("s", t); },
         [](const HSharedPtr& r) { return r->getString("s", ok_); }},
        {"typed string list", false,
         [](CHIntent& r, const QString& t) {
             r.setStringList("sl", {t, "2"});
         },
         [](const HSharedPtr& r) { return r->getStringAt("sl", 0, ok_); }},
        {"typed member name", false, [](CHIntent& r, const QString& t) { r.setLongLong("n" + t, 1); },
         [](const HSharedPtr& r) { return r->memberNames().value(0).mid(1); }},
        {"typed class name", false, [](CHIntent& r, const QString& t) { r.setClassName("C" + t); },
         [](const HSharedPtr& r) { return r->className().mid(1); }},
        {"element text", true, [](CHIntent& r, const QString& t) { r.setString("s", t); },
         [](const HSharedPtr& r) { return r->getString("s", ok_); }},
        {"string list entry", true, [](CHIntent& r, const QString& t) { r.setStringList("sl", {t}); },
         [](const HSharedPtr& r) { return r->getString("sl", ok_); }},
        {"attribute", true, [](CHIntent& r, const QString& t) { r.setString("x__attr", t); },
         [](const HSharedPtr& r) { return r->getString("x__attr", ok_); }},
        {"own text", true,
         [](CHIntent& r, const QString& t) {
             // Without an attribute the element would be a plain leaf and read as a member of an
             // "anonymous" record, so its own text would not be found under "R__value".
             r.setString("id__attr", "1");
             r.setString("R__value", t);
         },
         [](const HSharedPtr& r) { return r->getString("R__value", ok_); }},
    };
    return all;
}

}  // namespace

TEST(RecordXmlCharacters, WhatXmlCarriesReadsBackEqual)
{
    // XML parsers turn a raw carriage return into a line feed, and turn tabs and line breaks in
    // attribute values into spaces. These texts survive only if the writer escapes them. U+FFFD
    // and the characters from U+007F to U+009F are allowed in XML 1.0, and the surrogate pair is
    // one valid character.
    const QString texts[] = {
        "a\r\nb",
        "\r",
        "x\r",
        "\r\r\n",
        "\ttab\nline",
        QString("del ") + QChar(0x7f) + QChar(0x85) + QChar(0x9f),
        QString::fromUtf8("é € \xef\xbf\xbd"),
        QString::fromUtf8("pair \xf0\x9f\x98\x80"),
        "]]> & <x>",
    };
    for (const Place& place : places()) {
        for (const QString& text : texts) {
            CHIntent r("R");
            place.put(r, text);
            QString reason;
            const QString xml = r.toXml(place.attributeLayout, &reason);
            // A null reason means success; it is checked first so that a refusal is reported by
            // its own message and not as a failed read.
            ASSERT_TRUE(reason.isNull()) << place.name << ": " << reason.toStdString();
            HSharedPtr back = place.attributeLayout ? CHIntent::fromXml(xml) : CHIntent::fromTypedXml(xml);
            ASSERT_TRUE(back) << place.name << "\n" << xml.toStdString();
            EXPECT_EQ(place.get(back), text) << place.name << "\n" << xml.toStdString();
        }
    }
}

TEST(RecordXmlCharacters, WhatXmlCannotCarryIsRefused)
{
    // The code is the first character that XML forbids, in four upper-case hex digits. In the case
    // with a carriage return that one is allowed, so 001F is reported. A surrogate without its
    // partner is refused, unlike the pair in the test above.
    const struct {
        QString text;
        const char* code;
    } texts[] = {
        {QString("a") + QChar(0x0000) + "b", "0000"},
        {QString("a") + QChar(0x0001), "0001"},
        {QString(QChar(0x0008)), "0008"},
        {QString("v") + QChar(0x000b), "000B"},
        {QString(QChar(0x000c)), "000C"},
        {QString("\r") + QChar(0x001f), "001F"},
        {QString(QChar(0xfffe)), "FFFE"},
        {QString(QChar(0xffff)), "FFFF"},
        {QString("lone ") + QChar(0xd83d), "D83D"},
        {QString(QChar(0xde00)) + "x", "DE00"},
    };
    for (const Place& place : places()) {
        for (const auto& t : texts) {
            CHIntent r("R");
            place.put(r, t.text);
            QString reason;
            EXPECT_TRUE(r.toXml(place.attributeLayout, &reason).isNull()) << place.name << " " << t.code;
            // Compares the end of the message, since its start says where the text was found and
            // so differs from place to place.
            EXPECT_TRUE(reason.endsWith(QStringLiteral("holds U+%1, which XML cannot carry").arg(t.code)))
                << place.name << ": " << reason.toStdString();
        }
    }
    // A child deep down refuses the whole record; nothing goes to the writer.
    CHIntent child("Child");
    child.setString("bad", QString(QChar(0x0002)));
    CHIntent top("Top");
    top.setString("fine", "x");
    // The bad record comes last, after a valid member and a valid entry, so a writer that checked
    // while writing would already have put out some text.
    top.setHIntentList("cl", {HSharedPtr(new CHIntent("Ok")), HSharedPtr(new CHIntent(child))}, false);
    for (bool attributeLayout : {true, false}) {
        QString out;
        QXmlStreamWriter writer(&out);
        QString reason;
        const bool written =
            attributeLayout ? top.writeXmlAttributes(writer, QString(), &reason) : top.writeXmlRecord(writer, &reason);
        EXPECT_FALSE(written);
        // Empty output shows that the whole tree is examined before the first write, so the
        // caller's stream is not left with half a record.
        EXPECT_EQ(out, "");
        EXPECT_EQ(reason, "member \"bad\" holds U+0002, which XML cannot carry");
    }
    CHIntent attributes("A");
    attributes.setString("ok__attr", "1");
    attributes.setString("bad__attr", QString(QChar(0x0003)));
    QString out;
    QXmlStreamWriter writer(&out);
    // Attributes belong to an element that is already open, so the caller starts and ends it and
    // the method adds just the attributes.
    writer.writeStartElement("A");
    EXPECT_FALSE(attributes.writeAttributeMembers(writer));
    writer.writeEndElement();
    // The valid "ok" attribute is missing as well: one bad value holds back the whole set.
    EXPECT_EQ(out, "<A/>");
}

TEST(RecordXmlCharacters, AttributeLayoutNamesMustBeXmlNames)
{
    // A name starts with a letter or an underscore. Digits, hyphens, dots and the middle dot may
    // follow but not lead, as the same middle dot shows in one valid and one invalid case. The
    // colon is refused, as XML namespaces use it to separate a prefix.
    const struct {
        QString name;
        bool valid;
    } names[] = {
        {"a", true},
        {"_x", true},
        {"a-b.c1", true},
        {QString::fromUtf8("é"), true},
        {QString::fromUtf8("aé·"), true},
        {"1a", false},
        {"a b", false},
        {"a:b", false},
        {"-a", false},
        {".a", false},
        {"a<b", false},
        {QString::fromUtf8("\xf0\x9f\x98\x80"), false},
        {QString::fromUtf8("\xc2\xb7"), false},
    };
    for (const auto& n : names) {
        // As a member, an attribute and the element of the record itself.
        CHIntent member("R");
        member.setString(n.name, "v");
        CHIntent attribute("R");
        attribute.setString(n.name + "__attr", "v");
        CHIntent element(n.name);
        // Gives the element a child, so that it reads back as a record of its own class and not as
        // a leaf.
        element.setString("k", "v");
        for (const CHIntent* r : {&member, &attribute, &element}) {
            QString reason;
            const QString xml = r->toXml(true, &reason);
            if (n.valid) {
                HSharedPtr back = CHIntent::fromXml(xml);
                ASSERT_TRUE(back) << xml.toStdString();
                EXPECT_EQ(back->className(), r->className());
                // Names are sorted on both sides, leaving member order out of the comparison.
                QStringList read = back->memberNames();
                QStringList written = r->memberNames();
                read.sort();
                written.sort();
                EXPECT_EQ(read, written);
            } else {
                EXPECT_TRUE(xml.isNull()) << xml.toStdString();
                // The message quotes the bare name: for the attribute case the "__attr" ending is
                // removed before the check.
                EXPECT_EQ(reason, QStringLiteral("\"%1\" is not an XML name").arg(n.name));
            }
        }
        // The typed layout holds any name in an attribute value.
        HSharedPtr typed = CHIntent::fromTypedXml(member.toXml(false));
        ASSERT_TRUE(typed);
        EXPECT_EQ(typed->getString(n.name, ok_), "v");
    }
}
