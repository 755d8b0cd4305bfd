// The time records of the model, for `orvane-probe record TYPE`.
#include "model/frequency.h"
#include "model/recurrence.h"
#include "model/weather.h"
#include "model/when.h"
#include "probe.h"

namespace orvane::probe {
namespace {

// Registers the time, recurrence, frequency and weather records by name, each with roundtrip<T>,
// which reads a line as that type and writes it back or gives the error's text. They are
// registered singly, without the "[T]" list form that ORV_RECORD adds.
const RecordType when_reg("When", roundtrip<time::When>);
const RecordType window_reg("TimeWindow", roundtrip<time::TimeWindow>);
const RecordType recurrence_reg("Recurrence", roundtrip<Recurrence>);
const RecordType recurrence_end_reg("RecurrenceEnd", roundtrip<RecurrenceEnd>);
const RecordType frequency_reg("Frequency", roundtrip<frequency::Frequency>);
const RecordType forecast_reg("WeatherForecast", roundtrip<weather::WeatherForecast>);
const RecordType day_reg("WeatherDay", roundtrip<weather::WeatherDay>);
const RecordType hour_reg("WeatherHour", roundtrip<weather::WeatherHour>);
const RecordType statistic_reg("WeatherDayStatistic", roundtrip<weather::WeatherDayStatistic>);

}  // namespace
}  // namespace orvane::probe
