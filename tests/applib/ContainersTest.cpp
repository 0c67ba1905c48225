// Tests of the object lists, the stores, the sorted collections, the name
// set and the line splitters.
#include "EstringStore.h"
#include "FnStringCollection.h"
#include "ObjectList.h"
#include "SortedObjectList.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A missing item becomes a visible text, so a failed comparison shows it and it is not mistaken
// for an empty string.
std::string S(const Estring* e) { return e ? std::string(e->str()) : std::string("<null>"); }

// Three distinct addresses to put into plain lists.
struct ListFixture : ::testing::Test
{
    // The tests compare addresses, so the values do not matter.
    int a = 1, b = 2, c = 3;
    ObjectList list;
    // Afterwards a, b and c stand at 0, 1 and 2, and current is 2.
    void FillThree()
    {
        list.AddObject(&a);
        list.AddObject(&b);
        list.AddObject(&c);
    }
};

TEST_F(ListFixture, StorageGrowsTenThenByThirtyPercent)
{
    std::vector<int> sizes;
    int values[100];
    for (int i = 0; i < 100; i++) {
        list.AddObject(&values[i]);
        // A size is noted when it differs from the last one, so the vector holds one entry for
        // each growth step.
        if (sizes.empty() || sizes.back() != list.GetAllocated())
            sizes.push_back(list.GetAllocated());
    }
    // Each step multiplies by 1.3 and drops the fraction: 13 gives 16.9 and so 16, and 91 gives
    // 118.3 and so 118.
    EXPECT_EQ(sizes, (std::vector<int>{10, 13, 16, 20, 26, 33, 42, 54, 70, 91, 118}));
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(list[i], &values[i]);
    list.Remove(0, 100);
    EXPECT_EQ(list.GetAllocated(), 118);  // removing never shrinks the array
}

TEST_F(ListFixture, WalkingOnAnEmptyList)
{
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_EQ(list.GetLast(), nullptr);
    // GetLast ran just before, and with no items the last index is count minus one, which is -1.
    EXPECT_EQ(list.GetCurrentIndex(), -1);
    EXPECT_EQ(list.GetPrevious(), nullptr);
}

TEST_F(ListFixture, WalkingBothWays)
{
    FillThree();
    EXPECT_EQ(list.GetCurrentIndex(), 2);  // AddObject designates the new item
    EXPECT_EQ(list.GetFirst(), &a);
    EXPECT_EQ(list.GetNext(), &b);
    EXPECT_EQ(list.GetNext(), &c);
    EXPECT_EQ(list.GetNext(), nullptr);
    // The forward walk has run off the end; GetLast sets current again, so the walk back does not
    // depend on where it stopped.
    EXPECT_EQ(list.GetLast(), &c);
    EXPECT_EQ(list.GetPrevious(), &b);
    EXPECT_EQ(list.GetPrevious(), &a);
    EXPECT_EQ(list.GetPrevious(), nullptr);
}

TEST_F(ListFixture, IndexOutOfRangeStillMovesCurrent)
{
    FillThree();
    // The index operator of a non-const list stores the index as current even when there is no
    // item there, and GetCurrent then answers null.
    EXPECT_EQ(list[5], nullptr);
    EXPECT_EQ(list.GetCurrentIndex(), 5);
    EXPECT_EQ(list.GetCurrent(), nullptr);
    // Going through a const reference selects the overload that cannot move current.
    const ObjectList& view = list;
    EXPECT_EQ(view[1], &b);
    EXPECT_EQ(view[-1], nullptr);
    EXPECT_EQ(list.GetCurrentIndex(), 5);  // the const form leaves it
}

TEST_F(ListFixture, InsertClampsAndShiftsUp)
{
    FillThree();
    int d = 4, e = 5;
    // Inserting d at 1 gives a, d, b, c. Position 99 is past the end, so e lands at index 4 and
    // becomes current.
    list.InsertObject(&d, 1);
    list.InsertObject(&e, 99);  // clamped to the end
    EXPECT_EQ(list.GetCurrentIndex(), 4);
    std::vector<void*> got;
    // The walk ends at the first null, which works because no null pointer was stored as an item.
    for (void* p = list.GetFirst(); p; p = list.GetNext())
        got.push_back(p);
    EXPECT_EQ(got, (std::vector<void*>{&a, &d, &b, &c, &e}));
}

TEST_F(ListFixture, RemoveKeepsCurrentAndShiftsDown)
{
    FillThree();
    // An index outside the list removes nothing and is reported as null.
    EXPECT_EQ(list.Remove(7), nullptr);
    EXPECT_EQ(list.GetCount(), 3);
    // The value is not used: indexing is the way to make item 1 current for RemoveCurrent.
    list[1];
    EXPECT_EQ(list.RemoveCurrent(), &b);
    EXPECT_EQ(list.GetCurrent(), &c);  // current now designates the follower
    EXPECT_EQ(list.GetCount(), 2);

    list.AddObject(&b);
    // The list is a, c, b at this point. Ten items are asked for from index 1, but two are there,
    // and the result is the number really removed.
    EXPECT_EQ(list.Remove(1, 10), 2);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.Remove(0, 0), 0);
    // One item is left, so index 1 is already past the end and nothing goes.
    EXPECT_EQ(list.Remove(1, 1), 0);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(ListFixture, RemoveAStretchFromTheMiddle)
{
    int values[6];
    for (int& v : values)
        list.AddObject(&v);
    // Indexes 1 to 3 go and the two items behind them move down by three, from 4 and 5 to 1 and 2.
    EXPECT_EQ(list.Remove(1, 3), 3);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list[0], &values[0]);
    EXPECT_EQ(list[1], &values[4]);
    EXPECT_EQ(list[2], &values[5]);
}

// Counts destructions, to show who destroys what and when.
struct Tracked
{
    explicit Tracked(int id, std::vector<int>& log) : id(id), log(log) {}
    ~Tracked() { log.push_back(id); }
    int id;
    // The log is held by reference, so the vector must be declared before the store that destroys
    // these items and thus outlive it.
    std::vector<int>& log;
};

TEST(ObjectStoreTest, UsedAsAQueue)
{
    std::vector<int> destroyed;
    {
        TObjectStore<Tracked> queue;
        queue.AddObject(new Tracked(1, destroyed));
        queue.AddObject(new Tracked(2, destroyed));
        // AddObject left current on the newest item, so GetFirst has to bring it back to the head
        // before DestroyCurrent can take the oldest one. The cast is needed because the walk
        // returns untyped pointers.
        EXPECT_EQ(static_cast<Tracked*>(queue.GetFirst())->id, 1);
        queue.DestroyCurrent();
        EXPECT_EQ(destroyed, std::vector<int>{1});
        // Current stays at index 0, and the next item has moved into that place.
        EXPECT_EQ(static_cast<Tracked*>(queue.GetCurrent())->id, 2);
        queue.AddObject(new Tracked(3, destroyed));
        EXPECT_EQ(static_cast<Tracked*>(queue.GetFirst())->id, 2);
        // The first call destroys 2 and 3 moves to index 0, so a second call without a new
        // GetFirst destroys 3.
        queue.DestroyCurrent();
        queue.DestroyCurrent();
        EXPECT_EQ(queue.GetCount(), 0);
        queue.DestroyCurrent();  // nothing left: no effect
        queue.AddObject(new Tracked(4, destroyed));
        queue.AddObject(new Tracked(5, destroyed));
    }
    // Items 4 and 5 were still queued at the end of the scope; the destructor of the store
    // destroyed them in list order.
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(ObjectStoreTest, DestroyAllLeavesCurrentAtTheFormerCount)
{
    std::vector<int> destroyed;
    TObjectStore<Tracked> store;
    for (int i = 0; i < 4; i++)
        store.AddObject(new Tracked(i, destroyed));
    store.DestroyAll();
    EXPECT_EQ(destroyed, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(store.GetCount(), 0);
    // Current is not reset, so after DestroyAll it points past the empty list. Set it again, for
    // instance with GetFirst, before relying on it.
    EXPECT_EQ(store.GetCurrentIndex(), 4);
}

// A sorted list of ints by value, not owning them, with the flags open to tests.
class IntList : public SortedObjectList
{
public:
    // The item serves as its own key, so the address of an int is enough to search with.
    void* KeyFromItem(void* item) override { return item; }
    // The sign of the difference gives the order. That holds while the difference fits an int, as
    // it does for the small values here.
    int compare(void* a, void* b) override { return *static_cast<int*>(a) - *static_cast<int*>(b); }
    void AllowDuplicates() { allowDuplicates = true; }
    void AppendOnly() { appendOnly = true; }
};

TEST(SortedObjectListTest, BinarySearchAndNeighbours)
{
    IntList list;
    long pos = 99;
    int probe = 5;
    // On an empty list the result is "not found", and pos is set to 0, the place where the first
    // item would go.
    EXPECT_EQ(list.FindPosition(pos, &probe), -1);
    EXPECT_EQ(pos, 0);

    int values[] = {50, 10, 40, 20, 30};
    for (int& v : values)
        EXPECT_TRUE(list.AddObject(&v));
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(*static_cast<int*>(list[i]), 10 * (i + 1));

    // An equal value at another address still counts as a duplicate: AddObject refuses it and the
    // count stays at 5.
    int dup = 30;
    EXPECT_FALSE(list.AddObject(&dup));
    EXPECT_EQ(list.GetCount(), 5);

    // Found is 0 for a hit and -1 for a miss, and pos is the index of the item or the place to
    // insert it. For 25 that is 2, where 30 stands, so the neighbours are 30 at index 2 and 20 at
    // index 1. In the last two columns -1 stands for a null pointer.
    struct { int key; int found; long pos; int ge; int le; } cases[] = {
        {5, -1, 0, 10, -1},  {10, 0, 0, 10, 10}, {25, -1, 2, 30, 20},
        {30, 0, 2, 30, 30},  {50, 0, 4, 50, 50}, {55, -1, 5, -1, 50},
    };
    for (const auto& t : cases) {
        int key = t.key;
        EXPECT_EQ(list.FindPosition(pos, &key), t.found) << t.key;
        EXPECT_EQ(pos, t.pos) << t.key;
        void* ge = list.GetGreaterEqual(&key);
        EXPECT_EQ(ge ? *static_cast<int*>(ge) : -1, t.ge) << t.key;
        void* le = list.GetLessEqual(&key);
        EXPECT_EQ(le ? *static_cast<int*>(le) : -1, t.le) << t.key;
        void* item = list.FindItem(&key);
        EXPECT_EQ(item != nullptr, t.found == 0) << t.key;
    }

    // Indexing makes the last item current, so a search that moved current would show.
    list[4];
    int missing = 33;
    EXPECT_EQ(list.FindItem(&missing), nullptr);
    EXPECT_EQ(list.GetCurrentIndex(), 4);  // a miss leaves current alone
    int twenty = 20;
    list.FindItem(&twenty);
    EXPECT_EQ(list.GetCurrentIndex(), 1);
}

TEST(SortedObjectListTest, DuplicatesAndAppendOnly)
{
    IntList dups;
    dups.AllowDuplicates();
    int x1 = 7, x2 = 7, y = 3;
    EXPECT_TRUE(dups.AddObject(&x1));
    EXPECT_TRUE(dups.AddObject(&y));
    // The list is 3, 7 here. The search finds the 7 at index 1 and the new one goes in at that
    // index, pushing x1 to index 2.
    EXPECT_TRUE(dups.AddObject(&x2));
    EXPECT_EQ(dups.GetCount(), 3);
    EXPECT_EQ(dups[1], &x2);  // inserted before the equal item it found
    EXPECT_EQ(dups[2], &x1);

    // With appendOnly set the items are not placed by value, so 7 stays in front of 3.
    IntList appending;
    appending.AppendOnly();
    appending.AddObject(&x1);
    appending.AddObject(&y);
    EXPECT_EQ(appending[0], &x1);
    EXPECT_EQ(appending[1], &y);
}

// Overriding a name hides the base overloads of the same name; the using lines at the end bring
// them back.
class TrackedCollection : public TSortedCollection<Tracked, int>
{
public:
    // The key is a pointer into the item itself, so it is valid for as long as the item lives.
    int* KeyFromItem(Tracked* item) override { return &item->id; }
    int compare(int* a, int* b) override { return *a - *b; }
    using TSortedCollection<Tracked, int>::KeyFromItem;
    using TSortedCollection<Tracked, int>::compare;
};

TEST(SortedCollectionTest, OwnsAndDestroysItsItems)
{
    std::vector<int> destroyed;
    {
        TrackedCollection set;
        for (int id : {3, 1, 2})
            ASSERT_TRUE(set.AddObject(new Tracked(id, destroyed)));
        int two = 2;
        // FindItem is called for its side effect: it makes the item current, and DestroyCurrent
        // then acts on it.
        set.FindItem(&two);
        set.DestroyCurrent();
        EXPECT_EQ(destroyed, std::vector<int>{2});
        EXPECT_EQ(set.GetCount(), 2);
        EXPECT_EQ(static_cast<Tracked*>(set[1])->id, 3);
    }
    // Item 2 was destroyed by hand. The rest follow at the end of the scope in sorted order, 1
    // then 3, not in the order 3, 1 in which they were added.
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1, 3}));
}

// Every distinct spelling stays, once; the order ignores case, and names
// equal but for case stand in byte order, whatever order they came in.
TEST(FnStringCollectionTest, KeepsEverySpellingOnceInCaseInsensitiveOrder)
{
    struct TCase
    {
        std::vector<std::string> added;
        std::vector<std::string> order;
    };
    // Letters compare in lower case, so '_' (0x5F) comes before 'A', taken as 'a' (0x61). Bytes
    // are unsigned, which puts 0xC4 last. Among the white space the order is tab (0x09), newline
    // (0x0A), blank (0x20), and a shorter name precedes its extensions.
    const TCase cases[] = {
        {{}, {}},
        {{"Dir/A", "dir/a", "Dir/A"}, {"Dir/A", "dir/a"}},
        {{"dir/a", "DIR/A", "Dir/a"}, {"DIR/A", "Dir/a", "dir/a"}},
        {{"b", "A", "c", "_x", "\xC4", "a", "B"}, {"_x", "A", "a", "B", "b", "c", "\xC4"}},
        {{"x ", "x", "x\t", "x", "x\n"}, {"x", "x\t", "x\n", "x "}},
        {{"", "", "/"}, {"", "/"}},
    };
    for (const TCase& c : cases) {
        FnStringCollection names;
        for (const std::string& n : c.added)
            names.AddString(n.c_str());
        std::vector<std::string> order;
        for (int i = 0; i < names.GetCount(); i++)
            order.push_back(S(names.Get(i)));
        EXPECT_EQ(order, c.order) << (c.added.empty() ? "" : c.added[0]);
    }
}

// Names added after a read are put in order again at the next read.
TEST(FnStringCollectionTest, ContainsExactSpellingsAndTakesLateAdditions)
{
    FnStringCollection names;
    names.AddString("Dir/A");
    // This read puts the names in order, so the two additions below have to trigger the sorting
    // again.
    EXPECT_TRUE(names.Contains("Dir/A"));
    EXPECT_FALSE(names.Contains("DIR/a"));
    EXPECT_FALSE(names.Contains("\xE4"));
    names.AddString("DIR/a");
    names.AddString("b");
    EXPECT_TRUE(names.Contains("DIR/a"));
    EXPECT_EQ(names.GetCount(), 3);
    EXPECT_EQ(S(names.Get(0)), "b");
    // "DIR/a" and "Dir/A" are equal but for case, so bytes decide: 'I' (0x49) is less than 'i'
    // (0x69).
    EXPECT_EQ(S(names.Get(1)), "DIR/a");
}

struct SplitCase
{
    const char* text;
    char sep;
    char quote;
    std::vector<std::string> fields;
};

TEST(EstringStoreTest, Split)
{
    // A quote of 0 switches quoting off. N separators outside quotes give N+1 fields, so an empty
    // text is one empty field and a trailing separator adds one. Within quotes, a doubled quote
    // stands for one quote character.
    const SplitCase cases[] = {
        {"a,b,,c", ',', 0, {"a", "b", "", "c"}},
        {"", ',', 0, {""}},
        {"x\n", '\n', 0, {"x", ""}},
        {"'a,b',c", ',', '\'', {"a,b", "c"}},
        {"'a''b'", ',', '\'', {"a'b"}},
        {"\"a b\" c d", ' ', '"', {"a b", "c", "d"}},
        {"a'b,c", ',', '\'', {"ab,c"}},  // an unclosed quote runs to the end
    };
    for (const auto& t : cases) {
        EstringStore store;
        EXPECT_EQ(store.Split(t.text, t.sep, t.quote), static_cast<int>(t.fields.size())) << t.text;
        std::vector<std::string> got;
        for (int i = 0; i < store.GetCount(); i++)
            got.push_back(S(store.Get(i)));
        EXPECT_EQ(got, t.fields) << t.text;
    }
}

TEST(EstringStoreTest, SplitAppendsBehindEarlierFields)
{
    EstringStore store;
    store.Split("a,b", ',', 0);
    // The return value counts the fields of this call, while GetCount covers the whole store.
    EXPECT_EQ(store.Split("c", ',', 0), 1);
    ASSERT_EQ(store.GetCount(), 3);
    EXPECT_EQ(S(store.Get(2)), "c");
}

TEST(ParseLineTest, KeyValueAndComments)
{
    // The split is at the first separator, so "k = a=b" keeps "a=b" as its value. Without a usable
    // separator the whole line comes back as the key, the value is empty and the result is false.
    struct { const char* line; bool ok; const char* key; const char* value; } cases[] = {
        {"  name = value ; note", true, "name", "value"},
        {"; a=b", false, "; a=b", ""},
        {"novalue", false, "novalue", ""},
        {"k=", true, "k", ""},
        {"k = a=b", true, "k", "a=b"},
    };
    for (const auto& t : cases) {
        // Both strings start with old text to show that they are overwritten even when the line
        // has no value.
        Estring key("old"), value("old");
        EXPECT_EQ(ParseLineES(t.line, '=', key, value), t.ok) << t.line;
        EXPECT_STREQ(key.str(), t.key) << t.line;
        EXPECT_STREQ(value.str(), t.value) << t.line;

        // The call passes no buffer sizes, so the arrays must be large enough for every line in
        // the table.
        char k[64], v[64];
        EXPECT_EQ(ParseLine(t.line, '=', k, v), t.ok);
        EXPECT_STREQ(k, t.key);
        EXPECT_STREQ(v, t.value);
    }
}

}  // namespace
