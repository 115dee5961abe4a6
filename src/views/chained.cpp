#include "views/chained.hpp"

#include "views/exception.hpp"

namespace heimdall_common {

const std::string& chained_column_view::name() const { return source()->name(); }
velari_core::type chained_column_view::type() const { return source()->type(); }
std::uint8_t chained_column_view::sample_compression() const { return source()->sample_compression(); }
const qen::json& chained_column_view::metadata() const { return source()->metadata(); }
base::htype chained_column_view::htype() const { return source()->htype(); }
std::shared_ptr<heimdall::links_info_holder> chained_column_view::links_info() const { return source()->links_info(); }

std::int64_t chained_column_view::chunk_size() const { throw invalid_operation("The tensor is not chunked."); }

std::vector<std::int64_t> chained_column_view::chunk_ends() const {
    throw invalid_operation("The tensor is not chunked.");
}

qen::json chained_dataset_view::serialize() const {
    qen::json result = qen::json::object();
    bool appended = false;
    auto append = [&](qen::json record) {
        if (!appended) {
            result = qen::json::array();
            appended = true;
        }
        result.push_back(std::move(record));
    };
    if (source) {
        const qen::json records = source->serialize();
        if (records.is_array()) {
            for (std::size_t k = 0; k < records.size(); ++k) {
                const qen::json_cref r = records.at(k);
                if (r.is_null() || ((r.is_array() || r.is_object()) && r.size() == 0)) {
                    continue;
                }
                append(qen::json(r));
            }
        } else if (!records.is_null() && !(records.is_object() && records.size() == 0)) {
            append(records);
        }
    }
    if (!query_string.empty()) {
        qen::json record = qen::json::object();
        record["query_string"] = qen::json(query_string);
        record["type"] = qen::json("chained_dataset_view");
        append(record);
    }
    return result;
}

qen::json multiple_chained_dataset::serialize() const {
    if (!query_string.empty()) {
        qen::json record = qen::json::object();
        record["query_string"] = qen::json(query_string);
        record["type"] = qen::json("multiple_chained_dataset");
        qen::json result = qen::json::array();
        result.push_back(std::move(record));
        return result;
    }
    if (sources.empty()) {
        return qen::json::object();
    }
    qen::json result = qen::json::array();
    for (const auto& source : sources) {
        result.push_back(source ? source->serialize() : qen::json());
    }
    return result;
}

namespace {

void visit_origins(std::shared_ptr<heimdall::dataset_view> view, std::vector<std::shared_ptr<heimdall::dataset_view>>& out) {
    if (const auto* multiple = dynamic_cast<const multiple_chained_dataset*>(view.get())) {
        for (const auto& source : multiple->sources) {
            visit_origins(source, out);
        }
        return;
    }
    while (const auto* chained = dynamic_cast<const chained_dataset_view*>(view.get())) {
        view = chained->source;
    }
    out.push_back(std::move(view));
}

}  // namespace

std::vector<std::shared_ptr<heimdall::dataset_view>> original_dataset_view_over_chain(
    std::shared_ptr<heimdall::dataset_view> view) {
    std::vector<std::shared_ptr<heimdall::dataset_view>> out;
    visit_origins(std::move(view), out);
    return out;
}

std::shared_ptr<chained_dataset> make_chained_dataset_view(std::shared_ptr<heimdall::dataset_view> source,
                                                           std::vector<std::shared_ptr<heimdall::column_view>> columns) {
    return std::make_shared<chained_dataset>(std::move(source), std::move(columns));
}

namespace {

class dataset_with_tensors final : public heimdall::dataset_view {
public:
    explicit dataset_with_tensors(std::vector<std::shared_ptr<heimdall::column_view>> columns)
        : columns_(std::move(columns)) {}

    qen::json serialize() const override { return qen::json::object(); }
    int columns_count() const override { return static_cast<int>(columns_.size()); }
    heimdall::column_view& column(int position) override { return *columns_[static_cast<std::size_t>(position)]; }
    const heimdall::column_view& column(int position) const override {
        return *columns_[static_cast<std::size_t>(position)];
    }

private:
    std::vector<std::shared_ptr<heimdall::column_view>> columns_;
};

}  // namespace

std::shared_ptr<heimdall::dataset_view> create_dataset(const std::vector<std::shared_ptr<heimdall::column_view>>& columns) {
    return std::make_shared<dataset_with_tensors>(columns);
}

}  // namespace heimdall_common
