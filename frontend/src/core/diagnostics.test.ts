import { describe, expect, it } from 'vitest';
import { crashReport, failureText, rejectionReport, setReportedProject, uncaughtErrorReport } from './diagnostics';

describe('interface error reports', () => {
  it('reports a render crash as fatal with the component stack cut to 1200 characters', () => {
    const report = crashReport(new TypeError('x is undefined'), 'a'.repeat(5000));
    expect(report).toMatchObject({
      severity: 'fatal',
      category: 'crash',
      event_name: 'react_error_boundary',
      error_code: 'REACT_RENDER_CRASH',
      message: 'TypeError: x is undefined',
    });
    expect((report.detail_json as { component_stack: string }).component_stack).toHaveLength(1200);
  });

  it('reports an unhandled rejection with its text, an error object as name and message', () => {
    expect(rejectionReport('Command list_documents not found')).toEqual({
      severity: 'error',
      category: 'frontend',
      event_name: 'ui_unhandled_rejection',
      error_code: 'PROMISE_REJECTION',
      message: 'Command list_documents not found',
    });
    expect(rejectionReport(new RangeError('bad')).message).toBe('RangeError: bad');
  });

  it('reports an uncaught error with line, column and the stack cut to 1200 characters', () => {
    const error = new Error('boom');
    error.stack = 's'.repeat(3000);
    const report = uncaughtErrorReport({ error, message: 'Uncaught Error: boom', lineno: 12, colno: 7 });
    expect(report.event_name).toBe('ui_uncaught_error');
    expect(report.error_code).toBe('UI_ERROR');
    expect(report.message).toBe('Error: boom');
    expect(report.detail_json).toEqual({ lineno: 12, colno: 7, stack: 's'.repeat(1200) });
  });

  it('writes other values as JSON', () => {
    expect(failureText({ code: 1 })).toBe('{"code":1}');
    expect(failureText(undefined)).toBe('undefined');
  });

  // Reports named no project: the core could neither drop those of a confidential one nor strip
  // its text and names.
  it('names the project the interface works on in every report, and none without one', () => {
    setReportedProject('case_secret');
    try {
      expect(crashReport(new Error('x'), '').case_id).toBe('case_secret');
      expect(rejectionReport('x').case_id).toBe('case_secret');
      expect(uncaughtErrorReport({ error: new Error('x'), message: '', lineno: 1, colno: 1 }).case_id).toBe('case_secret');
    } finally {
      setReportedProject(null);
    }
    expect('case_id' in rejectionReport('x')).toBe(false);
  });
});
