// Rows for a card list in tests: each row's GBK cell texts, views of bytes the test keeps alive,
// and its item data; the list asks for them as it asks the query window for the cards.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "window/list_ctrl_ex.h"

class CListTestRows : public CListRowSource {
public:
    // Appends a row whose first cell is `text`; returns its index.
    int Add(std::string_view text, qintptr data = 0) {
        m_rows.push_back({});
        m_rows.back().texts[0] = text;
        m_rows.back().data = data;
        return static_cast<int>(m_rows.size()) - 1;
    }
    void SetText(int nItem, int nSubItem, std::string_view text) {
        m_rows.at(nItem).texts.at(nSubItem) = text;
    }

    // Makes `list` show these rows, as many as there are now. The rows outlive the list.
    void ShowIn(CListCtrlEx& list) const {
        list.SetRowSource(this);
        list.SetItemCount(static_cast<int>(m_rows.size()));
    }

    std::string_view ItemText(int nItem, int nSubItem) const override {
        return m_rows.at(nItem).texts.at(nSubItem);
    }
    qintptr ItemData(int nItem) const override { return m_rows.at(nItem).data; }

private:
    struct SRow {
        std::array<std::string_view, CListCtrlEx::kMaxSubItems> texts;
        qintptr data = 0;
    };
    std::vector<SRow> m_rows;
};
