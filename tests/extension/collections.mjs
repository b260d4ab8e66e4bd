// Top-level collections in the shape the host gives them, for the tests.

function report(reportId, bytes = 8) {
  return {
    reportId,
    items: [{ isAbsolute: true, isArray: false, isRange: false, reportSize: 8, reportCount: bytes,
              usages: [0xff000001], logicalMinimum: 0, logicalMaximum: 255 }],
  };
}

// A report is its ID (8 data bytes) or [ID, data bytes]:
// collection(0xff00, 1, {input: [1], output: [[2, 256]], feature: [3]})
const reports = (list) => list.map((entry) => (Array.isArray(entry) ? report(...entry) : report(entry)));

export function collection(usagePage, usage, { input = [], output = [], feature = [] } = {}) {
  return {
    usagePage, usage, type: 1, children: [],
    inputReports: reports(input),
    outputReports: reports(output),
    featureReports: reports(feature),
  };
}
