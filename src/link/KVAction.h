#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// One received message: where it came from, and its category and command.
class KVAction {
public:
    explicit KVAction(std::string host) : host_(std::move(host)) {}
    virtual ~KVAction() = default;

    // The sender's host as the transport reported it; empty when unknown.
    const std::string& host() const { return host_; }
    void setHost(std::string host) { host_ = std::move(host); }

    virtual unsigned category() const = 0;
    virtual unsigned command() const = 0;

private:
    std::string host_;
};

// A bytes action: the payload after the envelope byte 0. Its first byte holds the category (high nibble,
// kept in place: 0x00, 0x10 ... 0xF0) and the command (low nibble).
class KVBytesAction final : public KVAction {
public:
    KVBytesAction(Bytes data, std::string host) : KVAction(std::move(host)), data_(std::move(data)) {}

    const Bytes& data() const { return data_; }
    unsigned category() const override { return data_.empty() ? 0u : (data_[0] & 0xF0u); }
    unsigned command() const override { return data_.empty() ? 0u : (data_[0] & 0x0Fu); }

private:
    Bytes data_;
};

// A JSON action: the object parsed from the text after the envelope byte 1, null when the text was not a
// JSON object. "act" is the category, "cmd" the command (0 when absent or not numeric).
class KVJsonAction final : public KVAction {
public:
    KVJsonAction(nlohmann::json jsonDict, std::string host);

    const nlohmann::json& jsonDict() const { return jsonDict_; }
    unsigned category() const override { return category_; }
    unsigned command() const override { return command_; }

private:
    nlohmann::json jsonDict_;
    unsigned category_ = 0;
    unsigned command_ = 0;
};
