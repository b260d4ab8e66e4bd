// Top-level collections in the shape the host gives them, for the tests.

function report(reportId, count = 8) {
  return {
    reportId,
    items: [{ isAbsolute: true, isArray: false, isRange: false, reportSize: 8, reportCount: count,
              usages: [0xff000001], logicalMinimum: 0, logicalMaximum: 255 }],
  };
}

// collection(0xff00, 1, {input: [1], output: [2], feature: [3]})
export function collection(usagePage, usage, { input = [], output = [], feature = [] } = {}) {
  return {
    usagePage, usage, type: 1, children: [],
    inputReports: input.map((id) => report(id)),
    outputReports: output.map((id) => report(id)),
    featureReports: feature.map((id) => report(id)),
  };
}
