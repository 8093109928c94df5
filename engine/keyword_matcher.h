// The match rules of the deletion engine, and a finder that tells in one look at a cell's text
// which keywords of a long list match it.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace tl {

// Rule 0, "Cell Matching Keyword": the whole text equals the keyword. Ignoring case both sides
// are lower-cased first; `keywordLower` is the keyword already lower-cased. An empty keyword
// matches nothing (it would equal every empty cell).
bool EqualsKeyword(const QString& text, const QString& keyword, const QString& keywordLower, bool ignoreCase);

// Rule 1, "Cell Containing Keyword": the keyword occurs in the text, ignoring case as Qt's
// case-insensitive search does. The caller tests beforehand that neither is empty.
bool ContainsKeyword(const QString& text, const QString& keyword, bool ignoreCase);

// Every keyword of a list that matches a text, found with one hash lookup (rule 0) or one pass
// of a multi-pattern automaton over the text (rule 1). Each keyword found is confirmed by the
// rule's own test above, so the answer is exactly what testing each keyword in turn gives.
// Not safe for use from two threads at once.
class KeywordMatcher {
public:
    KeywordMatcher(const QStringList& keywords, int rule, bool ignoreCase);
    ~KeywordMatcher();
    KeywordMatcher(const KeywordMatcher&) = delete;
    KeywordMatcher& operator=(const KeywordMatcher&) = delete;

    // Whether it was made for these keywords and this rule.
    bool madeFor(const QStringList& keywords, int rule, bool ignoreCase) const;

    // Appends the 1-based numbers of the keywords that match `text`, each once, in no order.
    void find(const QString& text, std::vector<int>& out) const;

private:
    struct Automaton;
    struct Whole;

    QStringList keywords_;
    int rule_;
    bool ignoreCase_;
    std::unique_ptr<Whole> whole_;
    std::unique_ptr<Automaton> automaton_;
};

} // namespace tl
