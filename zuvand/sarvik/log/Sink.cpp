/*
 * Base parts of a sink; Flush does nothing unless a derived sink overrides it.
 */
#include "sarvik/log/Sink.h"

namespace sarvik::log {

Sink::Sink(std::string name) : m_name(std::move(name)) {}

Sink::~Sink() = default;

void Sink::Flush() {}

}  // namespace sarvik::log
