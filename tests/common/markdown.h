// Reading the tables and code blocks of a Markdown page, for tests that
// hold a reference page against the code it describes.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// A cell without its surrounding blanks and, when it is one `code` span,
// without the backticks.
inline std::string markdown_cell_text(std::string cell) {
    size_t start = cell.find_first_not_of(' ');
    size_t end = cell.find_last_not_of(' ');
    cell = start == std::string::npos ? "" : cell.substr(start, end - start + 1);
    if (cell.size() >= 2 && cell.front() == '`' && cell.find('`', 1) == cell.size() - 1) {
        cell = cell.substr(1, cell.size() - 2);
    }
    return cell;
}

// The text inside a cell that is one "quoted" text; empty for any other.
inline std::string markdown_quoted(const std::string& cell) {
    if (cell.size() < 2 || cell.front() != '"' || cell.find('"', 1) != cell.size() - 1) return "";
    return cell.substr(1, cell.size() - 2);
}

// The body rows of every table in the section whose heading line is
// `heading` (up to the next heading of the same or a higher level), each
// as its cells through markdown_cell_text. Header and separator rows are
// left out.
inline std::vector<std::vector<std::string>> markdown_table_rows(const std::string& page,
                                                                 const std::string& heading) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(page);
    size_t level = heading.find_first_not_of('#');
    bool inside = false;
    bool header_seen = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 1, "#") == 0 && line.find_first_not_of('#') <= level) {
            inside = line == heading;
            header_seen = false;
            continue;
        }
        if (!inside) continue;
        if (line.compare(0, 1, "|") != 0) {
            header_seen = false;
            continue;
        }
        if (!header_seen || line.compare(0, 4, "|---") == 0) {
            header_seen = true;
            continue;
        }
        std::vector<std::string> cells;
        size_t at = 1;
        for (size_t bar = line.find('|', at); bar != std::string::npos; bar = line.find('|', at)) {
            cells.push_back(markdown_cell_text(line.substr(at, bar - at)));
            at = bar + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

// The contents of every fenced code block marked with `language`.
inline std::vector<std::string> markdown_code_blocks(const std::string& page, const std::string& language) {
    std::vector<std::string> blocks;
    std::istringstream lines(page);
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inside && line == "```" + language) {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            inside = false;
            blocks.push_back(block);
        } else if (inside) {
            block += line + "\n";
        }
    }
    return blocks;
}
