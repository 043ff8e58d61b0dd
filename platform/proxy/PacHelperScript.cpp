// The helper functions in script text. Every loop runs as script code, so the engine's
// time-out check can end any of them; shExpMatch matches without regular expressions for the
// same reason (a pattern of many stars would make a regular expression backtrack for long).
#include "platform/proxy/PacHelperScript.h"

namespace platform::proxy {

// Defines the functions a proxy script calls to test host names, addresses and times. Host tests
// turn their arguments into strings and compare them with case; isInNet resolves anything that is
// not a dotted IPv4 address and then compares masked numbers. The time tests strip a trailing GMT
// with __pacArguments, read the clock once through __pacNowParts and compare with __pacInRange.
// The name tables must keep their order, since their indexes are compared with getDay and
// getMonth, where SUN and JAN are 0. Arguments that cannot be understood as a weekday or date give
// false, not an error.
const char kPacHelperScript[] = R"PAC(
var __pacDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __pacMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

function alert(message) {}

function isPlainHostName(host) {
    return String(host).indexOf('.') < 0;
}

function dnsDomainIs(host, domain) {
    host = String(host);
    domain = String(domain);
    return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}

function localHostOrDomainIs(host, hostdom) {
    host = String(host);
    hostdom = String(hostdom);
    return host === hostdom || (host.indexOf('.') < 0 && hostdom.indexOf(host + '.') === 0);
}

function isResolvable(host) {
    return dnsResolve(host) !== null;
}

function __pacIsIPv4(text) {
    var parts = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(String(text));
    if (parts === null)
        return false;
    for (var i = 1; i <= 4; i++) {
        if (Number(parts[i]) > 255)
            return false;
    }
    return true;
}

function convert_addr(ipchars) {
    var parts = String(ipchars).split('.');
    var value = 0;
    for (var i = 0; i < 4; i++)
        value = value * 256 + ((parseInt(parts[i], 10) || 0) & 0xff);
    return value;
}

function isInNet(host, pattern, mask) {
    var address = String(host);
    if (!__pacIsIPv4(address)) {
        address = dnsResolve(address);
        if (address === null)
            return false;
    }
    var bits = convert_addr(mask);
    return (convert_addr(address) & bits) === (convert_addr(pattern) & bits);
}

function dnsDomainLevels(host) {
    return String(host).split('.').length - 1;
}

function shExpMatch(text, pattern) {
    var s = String(text), p = String(pattern);
    var si = 0, pi = 0, star = -1, mark = 0;
    while (si < s.length) {
        var c = pi < p.length ? p.charAt(pi) : '';
        if (c === '*') {
            star = pi++;
            mark = si;
        } else if (c !== '' && (c === '?' || c === s.charAt(si))) {
            si++;
            pi++;
        } else if (star >= 0) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.length && p.charAt(pi) === '*')
        pi++;
    return pi === p.length;
}

// The arguments without a trailing "GMT", and whether it was there.
function __pacArguments(list) {
    var values = Array.prototype.slice.call(list);
    var gmt = values.length > 0 && String(values[values.length - 1]).toUpperCase() === 'GMT';
    if (gmt)
        values.pop();
    return { values: values, gmt: gmt };
}

// Whether value lies from low to high, both included, going round when low is above high.
function __pacInRange(value, low, high) {
    return low <= high ? (value >= low && value <= high) : (value >= low || value <= high);
}

function __pacNowParts(gmt) {
    var now = new Date(__pacNow());
    return gmt ? { day: now.getUTCDate(), month: now.getUTCMonth(), year: now.getUTCFullYear(),
                   weekday: now.getUTCDay(), hours: now.getUTCHours(), minutes: now.getUTCMinutes(),
                   seconds: now.getUTCSeconds() }
               : { day: now.getDate(), month: now.getMonth(), year: now.getFullYear(),
                   weekday: now.getDay(), hours: now.getHours(), minutes: now.getMinutes(),
                   seconds: now.getSeconds() };
}

function weekdayRange() {
    var args = __pacArguments(arguments);
    var today = __pacNowParts(args.gmt).weekday;
    var first = __pacDays.indexOf(String(args.values[0]).toUpperCase());
    if (first < 0)
        return false;
    if (args.values.length < 2)
        return today === first;
    var last = __pacDays.indexOf(String(args.values[1]).toUpperCase());
    return last >= 0 && __pacInRange(today, first, last);
}

// Hours alone: from the first hour up to, not including, the second (timeRange(9, 17) is 9:00
// to 16:59:59); hours and minutes the same to the minute; hours, minutes and seconds both ends
// included.
function timeRange() {
    var args = __pacArguments(arguments);
    var v = [];
    for (var i = 0; i < args.values.length; i++)
        v.push(Number(args.values[i]));
    var now = __pacNowParts(args.gmt);
    if (v.length === 1)
        return now.hours === v[0];
    if (v.length === 2)
        return v[0] === v[1] ? now.hours === v[0] : __pacInRange(now.hours, v[0], (v[1] + 23) % 24);
    if (v.length === 4) {
        var start = v[0] * 60 + v[1], end = v[2] * 60 + v[3];
        return start === end ? now.hours * 60 + now.minutes === start
                             : __pacInRange(now.hours * 60 + now.minutes, start, (end + 1439) % 1440);
    }
    if (v.length === 6)
        return __pacInRange(now.hours * 3600 + now.minutes * 60 + now.seconds,
                            v[0] * 3600 + v[1] * 60 + v[2], v[3] * 3600 + v[4] * 60 + v[5]);
    return false;
}

// A day of the month (1 to 31), a month name or a year (above 31).
function __pacDateField(value) {
    if (typeof value === 'number' || /^\d+$/.test(String(value))) {
        var n = Number(value);
        return n > 31 ? { year: n } : { day: n };
    }
    var month = __pacMonths.indexOf(String(value).toUpperCase());
    return month >= 0 ? { month: month } : null;
}

function __pacDateBound(fields) {
    var bound = {};
    for (var i = 0; i < fields.length; i++) {
        for (var name in fields[i]) {
            if (name in bound)
                return null;
            bound[name] = fields[i][name];
        }
    }
    return bound;
}

function dateRange() {
    var args = __pacArguments(arguments);
    var v = args.values;
    if (v.length === 0 || v.length > 6 || (v.length > 1 && v.length % 2 === 1))
        return false;
    var fields = [];
    for (var i = 0; i < v.length; i++) {
        var field = __pacDateField(v[i]);
        if (field === null)
            return false;
        fields.push(field);
    }
    var half = v.length === 1 ? 1 : v.length / 2;
    var start = __pacDateBound(fields.slice(0, half));
    var end = v.length === 1 ? start : __pacDateBound(fields.slice(half));
    if (start === null || end === null)
        return false;
    var useYear = 'year' in start, useMonth = 'month' in start, useDay = 'day' in start;
    if (useYear !== ('year' in end) || useMonth !== ('month' in end) || useDay !== ('day' in end))
        return false;
    function key(date) {
        return (useYear ? date.year : 0) * 10000 + (useMonth ? date.month : 0) * 100 + (useDay ? date.day : 0);
    }
    var now = key(__pacNowParts(args.gmt));
    if (v.length === 1)
        return now === key(start);
    return useYear ? (key(start) <= now && now <= key(end)) : __pacInRange(now, key(start), key(end));
}
)PAC";

}  // namespace platform::proxy
