#include "keyword_matcher.h"

#include <QChar>
#include <QHash>

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

namespace tl {

namespace {

bool isAscii(const QString& s) {
    for (QChar ch : s)
        if (ch.unicode() >= 0x80)
            return false;
    return true;
}

// Whole-cell equality after lower-casing both sides. Pure ASCII text lower-cases to text of the
// same length, so the common case needs no copy.
bool equalsLowered(const QString& text, const QString& keywordLower) {
    if (isAscii(text)) {
        if (text.size() != keywordLower.size())
            return false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            char16_t a = text[i].unicode();
            if (a >= u'A' && a <= u'Z')
                a = char16_t(a + 32);
            if (a != keywordLower[i].unicode())
                return false;
        }
        return true;
    }
    return text.toLower() == keywordLower;
}

bool isSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}

// One code unit for every set of code units that a case-insensitive comparison may take for
// equal: the units linked by lower, upper, title case and case folding, closed transitively.
// This is coarser than any one of those mappings, so a case-insensitive match is never missed;
// what it lets through too is turned away by the confirming test.
const std::array<char16_t, 0x10000>& caseClasses() {
    static const std::array<char16_t, 0x10000> classes = [] {
        std::vector<char16_t> parent(0x10000);
        std::iota(parent.begin(), parent.end(), char16_t(0));
        auto root = [&](char16_t u) {
            while (parent[u] != u) {
                parent[u] = parent[parent[u]];
                u = parent[u];
            }
            return u;
        };
        auto join = [&](char16_t a, char32_t c) {
            if (c >= 0x10000 || isSurrogate(char16_t(c)))
                return;
            const char16_t ra = root(a), rb = root(char16_t(c));
            if (ra != rb)
                parent[std::max(ra, rb)] = std::min(ra, rb);
        };
        for (char32_t c = 0; c < 0x10000; ++c) {
            const char16_t u = char16_t(c);
            if (isSurrogate(u))
                continue;
            join(u, QChar::toLower(u));
            join(u, QChar::toUpper(u));
            join(u, QChar::toTitleCase(u));
            join(u, QChar::toCaseFolded(u));
        }
        std::array<char16_t, 0x10000> out{};
        for (char32_t c = 0; c < 0x10000; ++c)
            out[c] = root(char16_t(c));
        return out;
    }();
    return classes;
}

} // namespace

bool EqualsKeyword(const QString& text, const QString& keyword, const QString& keywordLower,
                   bool ignoreCase) {
    if (keyword.isEmpty())
        return false;
    return ignoreCase ? equalsLowered(text, keywordLower) : text == keyword;
}

bool ContainsKeyword(const QString& text, const QString& keyword, bool ignoreCase) {
    return text.contains(keyword, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
}

// Rule 0: keywords by their text (lower-cased when case is ignored).
struct KeywordMatcher::Whole {
    QHash<QString, std::vector<int>> byText;
};

// Rule 1: an Aho-Corasick automaton over the keywords' code units (their case classes when case
// is ignored). The trie is laid out breadth first with each node's children side by side and
// sorted, so a step is a binary search among them.
struct KeywordMatcher::Automaton {
    struct Node {
        int firstChild = 0;
        int childCount = 0;
        int fail = 0;
        int output = -1; // the group of keywords ending here
        int next = -1;   // the nearest node down the failure chain that has an output
        char16_t unit = 0;
    };
    std::vector<Node> nodes;
    std::vector<int> rootChild; // by code unit, -1 for none
    std::vector<std::vector<int>> groups;
    // Keywords holding surrogates are tested on every text: the unit-by-unit key would not do
    // for them.
    std::vector<int> always;
    bool folded = false;
    mutable std::vector<unsigned> seen;
    mutable unsigned stamp = 0;

    char16_t key(char16_t u) const { return folded ? caseClasses()[u] : u; }

    int child(int node, char16_t u) const {
        if (node == 0)
            return rootChild[u];
        const Node& n = nodes[size_t(node)];
        int lo = n.firstChild, hi = n.firstChild + n.childCount;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            const char16_t m = nodes[size_t(mid)].unit;
            if (m == u)
                return mid;
            if (m < u)
                lo = mid + 1;
            else
                hi = mid;
        }
        return -1;
    }

    void build(const QStringList& keywords) {
        std::vector<std::pair<std::u16string, int>> keys; // key, keyword number
        for (int i = 0; i < keywords.size(); ++i) {
            const QString& k = keywords.at(i);
            if (k.isEmpty())
                continue;
            bool surrogates = false;
            std::u16string s;
            s.reserve(size_t(k.size()));
            for (QChar ch : k) {
                surrogates = surrogates || isSurrogate(ch.unicode());
                s.push_back(key(ch.unicode()));
            }
            if (surrogates)
                always.push_back(i + 1);
            else
                keys.emplace_back(std::move(s), i + 1);
        }
        std::sort(keys.begin(), keys.end());

        nodes.emplace_back();
        rootChild.assign(0x10000, -1);
        struct Pending {
            int node;
            size_t lo, hi;
            size_t depth;
        };
        std::vector<Pending> queue{{0, 0, keys.size(), 0}};
        for (size_t q = 0; q < queue.size(); ++q) {
            Pending at = queue[q];
            // Keys equal to this node's prefix come first in sorted order.
            while (at.lo < at.hi && keys[at.lo].first.size() == at.depth) {
                if (nodes[size_t(at.node)].output < 0) {
                    nodes[size_t(at.node)].output = int(groups.size());
                    groups.emplace_back();
                }
                groups[size_t(nodes[size_t(at.node)].output)].push_back(keys[at.lo].second);
                ++at.lo;
            }
            nodes[size_t(at.node)].firstChild = int(nodes.size());
            for (size_t i = at.lo; i < at.hi;) {
                const char16_t u = keys[i].first[at.depth];
                size_t j = i;
                while (j < at.hi && keys[j].first[at.depth] == u)
                    ++j;
                Node n;
                n.unit = u;
                const int index = int(nodes.size());
                nodes.push_back(n);
                ++nodes[size_t(at.node)].childCount;
                if (at.node == 0)
                    rootChild[u] = index;
                queue.push_back({index, i, j, at.depth + 1});
                i = j;
            }
        }
        // Failure links in breadth-first order: a node's link is known before its children's.
        for (size_t v = 0; v < nodes.size(); ++v) {
            const Node parent = nodes[v];
            for (int w = parent.firstChild; w < parent.firstChild + parent.childCount; ++w) {
                Node& n = nodes[size_t(w)];
                int f = 0;
                if (v != 0) {
                    f = parent.fail;
                    int g = child(f, n.unit);
                    while (g < 0 && f != 0) {
                        f = nodes[size_t(f)].fail;
                        g = child(f, n.unit);
                    }
                    f = g < 0 ? 0 : g;
                }
                n.fail = f;
                n.next = nodes[size_t(f)].output >= 0 ? f : nodes[size_t(f)].next;
            }
        }
        seen.assign(groups.size(), 0);
    }

    // Calls `found` once for every group of keywords that occurs in the text.
    template <class F> void scan(const QString& text, F&& found) const {
        if (++stamp == 0) {
            std::fill(seen.begin(), seen.end(), 0);
            stamp = 1;
        }
        int state = 0;
        for (QChar ch : text) {
            const char16_t u = key(ch.unicode());
            for (;;) {
                const int g = child(state, u);
                if (g >= 0) {
                    state = g;
                    break;
                }
                if (state == 0)
                    break;
                state = nodes[size_t(state)].fail;
            }
            for (int t = nodes[size_t(state)].output >= 0 ? state : nodes[size_t(state)].next; t > 0;
                 t = nodes[size_t(t)].next) {
                const int group = nodes[size_t(t)].output;
                if (seen[size_t(group)] != stamp) {
                    seen[size_t(group)] = stamp;
                    found(groups[size_t(group)]);
                }
            }
        }
    }
};

KeywordMatcher::KeywordMatcher(const QStringList& keywords, int rule, bool ignoreCase)
    : keywords_(keywords), rule_(rule), ignoreCase_(ignoreCase) {
    if (rule == 0) {
        whole_ = std::make_unique<Whole>();
        for (int i = 0; i < keywords.size(); ++i) {
            const QString& k = keywords.at(i);
            if (!k.isEmpty())
                whole_->byText[ignoreCase ? k.toLower() : k].push_back(i + 1);
        }
    } else if (rule == 1) {
        automaton_ = std::make_unique<Automaton>();
        automaton_->folded = ignoreCase;
        automaton_->build(keywords);
    }
}

KeywordMatcher::~KeywordMatcher() = default;

bool KeywordMatcher::madeFor(const QStringList& keywords, int rule, bool ignoreCase) const {
    return rule == rule_ && ignoreCase == ignoreCase_ && keywords == keywords_;
}

void KeywordMatcher::find(const QString& text, std::vector<int>& out) const {
    if (text.isEmpty())
        return;
    if (whole_) {
        const auto it = whole_->byText.constFind(ignoreCase_ ? text.toLower() : text);
        if (it == whole_->byText.constEnd())
            return;
        for (int k : *it) {
            const QString& keyword = keywords_.at(k - 1);
            if (EqualsKeyword(text, keyword, ignoreCase_ ? keyword.toLower() : keyword, ignoreCase_))
                out.push_back(k);
        }
        return;
    }
    if (!automaton_)
        return;
    automaton_->scan(text, [&](const std::vector<int>& group) {
        for (int k : group)
            if (ContainsKeyword(text, keywords_.at(k - 1), ignoreCase_))
                out.push_back(k);
    });
    for (int k : automaton_->always)
        if (ContainsKeyword(text, keywords_.at(k - 1), ignoreCase_))
            out.push_back(k);
}

} // namespace tl
