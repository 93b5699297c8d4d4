// The velix-client stand-in's record, "velix_client/record.jsonl" in its
// slot: one JSON object a line, read back as flat maps of texts.
#pragma once

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One record line: every value as text (strings unescaped, other values as
// written: numbers, true, false, null).
using RECORD = std::map<std::string, std::string>;

inline bool parse_record_line(const std::string& line, RECORD& record) {
    record.clear();
    size_t i = 0;
    auto skip = [&] {
        while (i < line.size() && line[i] == ' ') i++;
    };
    auto string_at = [&](std::string& out) {
        if (i >= line.size() || line[i] != '"') return false;
        out.clear();
        for (i++; i < line.size() && line[i] != '"'; i++) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                char e = line[++i];
                if (e == 'n') {
                    out += '\n';
                } else if (e == 't') {
                    out += '\t';
                } else if (e == 'r') {
                    out += '\r';
                } else if (e == 'u' && i + 4 < line.size()) {
                    out += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
                    i += 4;
                } else {
                    out += e;
                }
            } else {
                out += c;
            }
        }
        if (i >= line.size()) return false;
        i++;
        return true;
    };
    skip();
    if (i >= line.size() || line[i++] != '{') return false;
    while (true) {
        skip();
        std::string key, value;
        if (!string_at(key)) return false;
        skip();
        if (i >= line.size() || line[i++] != ':') return false;
        skip();
        if (i < line.size() && line[i] == '"') {
            if (!string_at(value)) return false;
        } else {
            size_t end = line.find_first_of(",}", i);
            if (end == std::string::npos) return false;
            value = line.substr(i, end - i);
            i = end;
        }
        record[key] = value;
        skip();
        if (i < line.size() && line[i] == ',') {
            i++;
            continue;
        }
        return i < line.size() && line[i] == '}';
    }
}

// The record of a client run with --slot slot in `directory`.
inline std::vector<RECORD> read_records(const std::string& directory) {
    std::vector<RECORD> all;
    std::ifstream in(directory + "/slot/velix_client/record.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        RECORD record;
        if (parse_record_line(line, record)) all.push_back(record);
    }
    return all;
}

// A predicate on the record: the event name and, optionally, run and one
// field's value.
inline std::function<bool(const RECORD&)> is_event(const std::string& name, int run = 0,
                                                   const std::string& key = "",
                                                   const std::string& value = "") {
    return [=](const RECORD& r) {
        if (r.count("event") == 0 || r.at("event") != name) return false;
        if (run != 0 && r.at("run") != std::to_string(run)) return false;
        return key.empty() || (r.count(key) && r.at(key) == value);
    };
}
