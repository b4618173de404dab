#pragma once

// What every preview stage is made of. A stage has a request record, a stateless builder
// that copies its arguments into the request, a boundary that does the work on a finished
// request, and a reconstructor (or recorder) that joins one builder and one boundary. Diagnostic
// stages pair a request and a plan with the same fields. The templates here are that shape once;
// each stage names its instances.

#include "base/Enum.hpp"
#include "base/EnumText.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace murla {

// Builds a stage's request from its parts, copying them unchanged; it neither validates nor
// normalises (the boundary decides what a request may hold).
template <class Request> struct StageRequestBuilder {
    template <class... Parts>
    requires requires(Parts&&... parts) { Request{std::forward<Parts>(parts)...}; }
    Request request(Parts&&... parts) const { return Request{std::forward<Parts>(parts)...}; }

    bool operator==(const StageRequestBuilder&) const = default;
};

// Joins a request builder and a boundary: one call that takes the request's parts, builds the
// request and hands it to the boundary. Whatever the boundary throws passes through unchanged.
template <class RequestBuilder, class Boundary> struct StageReconstructor {
    RequestBuilder requestBuilder{};
    Boundary boundary{};

    template <class... Parts> auto reconstruct(Parts&&... parts) const {
        return boundary.reconstruct(requestBuilder.request(std::forward<Parts>(parts)...));
    }

    bool operator==(const StageReconstructor&) const = default;
};

// A diagnostic request and its plan hold the same fields but are distinct records; Role tells
// them apart.
struct DiagnosticRequestRole {};
struct DiagnosticPlanRole {};

template <class Fields, class Role> struct DiagnosticRecord : Fields {
    DiagnosticRecord() = default;
    // Explicit, so that a request never turns into a plan (or back) unnoticed.
    explicit DiagnosticRecord(Fields fields) : Fields(std::move(fields)) {}
    // Memberwise, with the field rules of Fields applied.
    template <class First, class... Rest>
    requires(!std::is_same_v<std::remove_cvref_t<First>, DiagnosticRecord> &&
             !std::is_same_v<std::remove_cvref_t<First>,
                             Fields>) explicit DiagnosticRecord(First&& first, Rest&&... rest)
        : Fields{std::forward<First>(first), std::forward<Rest>(rest)...} {}

    const Fields& fields() const { return *this; }

    bool operator==(const DiagnosticRecord& other) const { return fields() == other.fields(); }
};

template <class Fields> using DiagnosticRequest = DiagnosticRecord<Fields, DiagnosticRequestRole>;
template <class Fields> using DiagnosticPlan = DiagnosticRecord<Fields, DiagnosticPlanRole>;

// Turns a diagnostic request into the plan with the same fields.
template <class Fields> struct DiagnosticPlanBuilder {
    DiagnosticPlan<Fields> plan(const DiagnosticRequest<Fields>& request) const {
        return DiagnosticPlan<Fields>(request.fields());
    }

    bool operator==(const DiagnosticPlanBuilder&) const = default;
};

// Holds a plan builder; each stage's recorder adds the calls that make its request from a stage
// result and returns the builder's plan of it.
template <class Fields> struct DiagnosticRecorder {
    DiagnosticPlanBuilder<Fields> planBuilder{};

    bool operator==(const DiagnosticRecorder&) const = default;

protected:
    DiagnosticPlan<Fields> record(const DiagnosticRequest<Fields>& request) const {
        return planBuilder.plan(request);
    }
};

} // namespace murla
