/*
 * Checks a message list that holds a bounded number of lines and drops the oldest when a new one
 * would exceed the bound. Contents are read through the model, so the tests see the rows a view
 * would see, whatever the storage behind them. Other tests watch the model's signals, compare what
 * is painted on screen, and click in the box. Those that paint or click first wait until the
 * window is exposed.
 */
#include "common/MessageList.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

QStringList shown(const MessageListView &list)
{
    QStringList out;
    const QAbstractItemModel *model = list.model();
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, 0).data().toString();
    return out;
}

// Both ends are included; a start beyond the end gives an empty list.
QStringList numbered(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QStringLiteral("line %1").arg(i);
    return out;
}

} // namespace

class tst_MessageList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsTheNewestLinesUpToItsBound_data();
    void keepsTheNewestLinesUpToItsBound();
    void tellsItsViewsOfOneRowAddedAndOneDropped();
    void rowsOnScreenAreThoseOfAListFilledAtOnce_data();
    void rowsOnScreenAreThoseOfAListFilledAtOnce();
    void clickSelectsTheLineUnderIt();
};

void tst_MessageList::keepsTheNewestLinesUpToItsBound_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<int>("appended");
    QTest::newRow("under the bound") << 5 << 3;
    QTest::newRow("at it") << 5 << 5;
    QTest::newRow("round the ring twice and more") << 5 << 13;
    QTest::newRow("a bound of one") << 1 << 4;
}

void tst_MessageList::keepsTheNewestLinesUpToItsBound()
{
    QFETCH(int, bound);
    QFETCH(int, appended);
    MessageListView *list = MessageList::create(QStringLiteral("lstInfo"), bound);
    for (int i = 1; i <= appended; ++i)
        MessageList::append(list, QStringLiteral("line %1").arg(i));
    // With 13 lines and a bound of 5 the first kept is 13 - 5 + 1 = 9. With 3 lines the sum gives
    // -1, which the maximum lifts to 1.
    const QStringList expected = numbered(std::max(1, appended - bound + 1), appended);
    QCOMPARE(shown(*list), expected);
    QCOMPARE(list->count(), int(expected.size()));
    QCOMPARE(list->line(0), expected.first());
    // A line longer than the box is read whole in its tooltip.
    QCOMPARE(list->model()->index(0, 0).data(Qt::ToolTipRole).toString(), expected.first());

    // Clearing must also forget where the oldest line stood, so that the next one appears at row 0
    // even after the ring has turned.
    list->clear();
    QVERIFY(shown(*list).isEmpty());
    MessageList::append(list, QStringLiteral("after"));
    QCOMPARE(shown(*list), QStringList{QStringLiteral("after")});
    delete list;
}

void tst_MessageList::tellsItsViewsOfOneRowAddedAndOneDropped()
{
    MessageListView list(3);
    for (int i = 1; i <= 3; ++i)
        list.append(QStringLiteral("line %1").arg(i));
    // The spies are attached once the list is full, so they count only the signals of the fourth
    // append.
    QSignalSpy inserted(list.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(list.model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(list.model(), &QAbstractItemModel::modelReset);
    list.append(QStringLiteral("line 4"));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed[0][1].toInt(), 0);
    QCOMPARE(removed[0][2].toInt(), 0);
    QCOMPARE(inserted.size(), 1);
    // The new row is numbered after the drop: two rows are left, 0 and 1, so it enters at 2.
    // Inserting before dropping would have reported 3.
    QCOMPARE(inserted[0][1].toInt(), 2);
    QCOMPARE(inserted[0][2].toInt(), 2);
    // A reset would make views forget their selection and lay out every row again.
    QCOMPARE(reset.size(), 0);
}

void tst_MessageList::rowsOnScreenAreThoseOfAListFilledAtOnce_data()
{
    QTest::addColumn<int>("appended");
    QTest::newRow("fewer than the box shows") << 3;
    QTest::newRow("more than it shows") << 40;
    QTest::newRow("beyond the bound") << 130;
}

// A shown box appended to line by line moves what it shows and paints only the new row:
// what is on screen must be what a box shown with the same lines paints whole.
void tst_MessageList::rowsOnScreenAreThoseOfAListFilledAtOnce()
{
    QFETCH(int, appended);
    constexpr int Bound = 100;
    MessageListView growing(Bound);
    growing.resize(300, 200);
    growing.show();
    QVERIFY(QTest::qWaitForWindowExposed(&growing));
    for (int i = 1; i <= appended; ++i) {
        growing.append(QStringLiteral("line %1").arg(i));
        // Handling events after each append lets the box paint every step. Otherwise several
        // appends could merge into one painting and the moving of rows would go untested.
        QCoreApplication::processEvents();
    }
    MessageListView whole(Bound);
    for (int i = 1; i <= appended; ++i)
        whole.append(QStringLiteral("line %1").arg(i));
    whole.resize(300, 200);
    whole.show();
    QVERIFY(QTest::qWaitForWindowExposed(&whole));
    QCoreApplication::processEvents();

    // Both show the newest line at the bottom.
    QCOMPARE(growing.verticalScrollBar()->value(), growing.verticalScrollBar()->maximum());
    const QModelIndex newest = growing.model()->index(growing.count() - 1, 0);
    QCOMPARE(newest.data().toString(), QStringLiteral("line %1").arg(appended));
    QVERIFY(growing.viewport()->rect().contains(growing.visualRect(newest)));
    // What the window holds on screen, not a painting made afresh.
    auto onScreen = [](QWidget &w) { return w.screen()->grabWindow(w.winId()).toImage(); };
    const QImage grown = onScreen(growing);
    QVERIFY(!grown.isNull());
    QCOMPARE(grown, onScreen(whole));
}

void tst_MessageList::clickSelectsTheLineUnderIt()
{
    MessageListView list(10);
    list.resize(300, 200);
    for (int i = 1; i <= 3; ++i)
        list.append(QStringLiteral("line %1").arg(i));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const QRect second = list.visualRect(list.model()->index(1, 0));
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // list widget around it.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(list.currentIndex().row(), 1);
    QCOMPARE(list.selectionModel()->selectedRows().size(), 1);
    QTest::keyClick(&list, Qt::Key_Down);
    QCOMPARE(list.currentIndex().data().toString(), QStringLiteral("line 3"));
}

QTEST_MAIN(tst_MessageList)
#include "tst_messagelist.moc"
