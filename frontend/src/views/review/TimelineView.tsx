// The project's timeline: type chips, a person filter, the deep extraction and one card per event.
import { countEn } from '../../core/lang';
import { useEffect, useMemo, useRef, useState } from 'react';
import { client } from '../../core/client';
import { useRoutedReadiness } from '../../hooks/useRoutedReadiness';
import { emit, EVENT_DATA_MUTATED, EVENT_PREVIEW_EVIDENCE } from '../../core/eventBus';
import type { PublicSettings } from '../../core/settingsTypes';
import type { CaseSummary } from '../../frame/types';
import { useLang } from '../../hooks/useLang';
import { errorText } from '../redaction/redactionLogic';
import { analysisEventFailed, analysisEventText, dateLabel, TIMELINE_DEBOUNCE_MS, timelineQuery, typeChips, typeColour, type TimelineEvent } from './timelineLogic';

export interface TimelineViewProps {
  caseId: string | null;
  activeCase: CaseSummary | null;
  settings: PublicSettings | null;
}

const BADGE: Record<string, string> = {
  teal: 'bg-teal-50 text-teal-700 border-teal-200 dark:bg-teal-950 dark:text-teal-300 dark:border-teal-800',
  indigo: 'bg-indigo-50 text-indigo-700 border-indigo-200',
  emerald: 'bg-emerald-50 text-emerald-700 border-emerald-200',
  sky: 'bg-sky-50 text-sky-700 border-sky-200',
  rose: 'bg-rose-50 text-rose-700 border-rose-200',
  amber: 'bg-amber-50 text-amber-800 border-amber-200',
  violet: 'bg-violet-50 text-violet-700 border-violet-200',
  slate: 'bg-slate-50 text-slate-700 border-slate-200',
};
const DOT: Record<string, string> = {
  teal: 'bg-teal-500',
  indigo: 'bg-indigo-500',
  emerald: 'bg-emerald-500',
  sky: 'bg-sky-500',
  rose: 'bg-rose-500',
  amber: 'bg-amber-500',
  violet: 'bg-violet-500',
  slate: 'bg-slate-400',
};

export default function TimelineView({ caseId, activeCase, settings }: TimelineViewProps) {
  const { tr, lang, timelineEventTypeLabel } = useLang();
  const [events, setEvents] = useState<TimelineEvent[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [eventType, setEventType] = useState('all');
  const [personFilter, setPersonFilter] = useState('');
  const [jobId, setJobId] = useState<string | null>(null);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [reloadSeq, setReloadSeq] = useState(0);
  const jobRef = useRef<string | null>(null);
  jobRef.current = jobId;

  useEffect(() => {
    if (!caseId) return;
    let live = true;
    const timer = window.setTimeout(() => {
      const q = timelineQuery(eventType, personFilter);
      setLoading(true);
      client
        .getCaseTimeline({ caseId, eventType: q.eventType, personName: q.personName })
        .then((list) => {
          if (!live) return;
          setEvents(Array.isArray(list) ? list : []);
          setLoadError(null);
        })
        .catch((reason: unknown) => {
          if (live) setLoadError(errorText(reason));
        })
        .finally(() => {
          if (live) setLoading(false);
        });
    }, TIMELINE_DEBOUNCE_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [caseId, eventType, personFilter, reloadSeq]);

  useEffect(() => {
    setEvents([]);
    setJobId(null);
    setMessage(null);
  }, [caseId]);

  useEffect(() => {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    client
      .onAnalysisEvent((event) => {
        if (!jobRef.current || event.job_id !== jobRef.current) return;
        const text = analysisEventText(event);
        if (event.stage === 'completed') {
          setJobId(null);
          setMessage({ text, error: false });
          if (caseId) emit(EVENT_DATA_MUTATED, { caseId });
          setReloadSeq((n) => n + 1);
        } else if (event.stage === 'failed') {
          setJobId(null);
          setMessage({ text, error: true });
        } else if (event.stage === 'cancelled') {
          setJobId(null);
          setMessage({ text, error: false });
        } else {
          setMessage({ text, error: analysisEventFailed(event) });
        }
      })
      .then((u) => {
        if (stopped) u();
        else unlisten = u;
      })
      .catch(() => {});
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [caseId]);

  const readiness = useRoutedReadiness(activeCase, settings, 'llm', lang);
  const chips = useMemo(() => typeChips(eventType, events), [eventType, events]);

  if (!caseId || !activeCase) {
    return (
      <div className="flex h-full items-center justify-center text-sm" style={{ color: 'var(--pm-text-muted)' }} data-testid="timeline-view">
        {tr('请先选择研究课题', 'Select a research project first', '研究課題を先に選択してください')}
      </div>
    );
  }

  const extract = async () => {
    setMessage({ text: tr('正在启动 AI 深度时间线抽取…', 'Starting deep AI timeline extraction…', 'AI 深層年表抽出を開始しています…'), error: false });
    try {
      const id = await client.startCaseAnalysis({ req: { case_id: caseId, action: 'extract_llm', thinking: 'disabled' } });
      setJobId(typeof id === 'string' ? id : String((id as { job_id?: string } | null)?.job_id ?? ''));
    } catch (reason) {
      setMessage({ text: tr('抽取失败：', 'Failed: ', '抽出に失敗：') + errorText(reason), error: true });
    }
  };

  const preview = (event: TimelineEvent) => {
    if (!event.doc_id) return;
    emit(EVENT_PREVIEW_EVIDENCE, {
      caseId,
      refs: [{ doc_id: event.doc_id, doc_title: event.doc_title ?? '', page_no: event.seq_page_num ?? 1, quote: event.event_title ?? '' }],
      initialIndex: 0,
    });
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="timeline-view">
      <header className="flex flex-col gap-2 border-b px-5 py-3" style={{ borderColor: 'var(--pm-border)' }}>
        <div className="flex flex-wrap items-center gap-2">
          <input
            className="min-w-[16rem] flex-1 rounded-lg border border-slate-300 bg-white px-2 py-1.5 text-xs text-slate-800"
            value={personFilter}
            data-testid="timeline-person-filter"
            placeholder={tr('按学者/作者/学派或关键主体筛选…', 'Filter by scholar / author / school…', '研究者/著者/学派・主体で絞り込み…')}
            aria-label={tr('按学者/作者/学派或关键主体筛选…', 'Filter by scholar / author / school…', '研究者/著者/学派・主体で絞り込み…')}
            onChange={(e) => setPersonFilter(e.target.value)}
          />
          <span className="text-xs text-slate-600" data-testid="timeline-count">
            {tr(`共 ${events.length} 个脉络节点`, countEn(events.length, 'milestone'), `全 ${events.length} 件の節目`)}
          </span>
          <button
            type="button"
            className="rounded-lg bg-indigo-600 px-3 py-1.5 text-xs font-medium text-white disabled:opacity-50"
            disabled={jobId !== null || !readiness.ready}
            title={readiness.ready ? undefined : (readiness.reason ?? undefined)}
            onClick={() => void extract()}
          >
            {tr('AI 深度重抽', 'AI Deep Extract', 'AI 深層再抽出')}
          </button>
        </div>
        <div className="flex flex-wrap gap-1" role="group" aria-label={tr('事件类型', 'Event type', 'イベント種別')}>
          {chips.map((type) => (
            <button
              key={type}
              type="button"
              aria-pressed={eventType === type}
              onClick={() => setEventType(type)}
              className={`rounded-full border px-2.5 py-0.5 text-xs ${eventType === type ? 'border-indigo-500 bg-indigo-600 text-white' : 'border-slate-200 bg-white text-slate-700 hover:bg-slate-50'}`}
            >
              {timelineEventTypeLabel(type)}
            </button>
          ))}
        </div>
        {message && (
          <p role={message.error ? 'alert' : 'status'} className={`text-xs ${message.error ? 'text-rose-700' : 'text-slate-700'}`}>
            {message.text}
          </p>
        )}
        {loadError && (
          <p role="alert" className="rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-xs text-rose-800" data-testid="timeline-error">
            {tr('加载时间线失败：', 'Failed to load timeline: ', '年表の読み込みに失敗：') + loadError}
          </p>
        )}
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
        {events.length === 0 ? (
          <p className="py-10 text-center text-sm text-slate-600" data-testid="timeline-empty">
            {loading
              ? tr('编排跨文献学术演进与历史脉络时间线…', 'Arranging the cross-literature timeline…', '文献横断の学術史年表を編成中…')
              : tr('当前筛选条件下暂无学术演进与历史脉络节点', 'No academic timeline milestones match the current filter', '現在の条件に一致する学術史の節目はありません')}
          </p>
        ) : (
          <ol className="flex flex-col gap-3">
            {events.map((event) => {
              const date = dateLabel(event);
              const colour = typeColour(event.event_type);
              return (
                <li key={event.id} className="flex gap-4" data-testid="timeline-event">
                  <div className="w-28 shrink-0 text-right">
                    <div className="font-mono text-sm text-slate-900" title={date.tooltip ? tr('原文记载：', 'Source text: ', '原文記載：') + date.tooltip : undefined} data-testid="timeline-date">
                      {date.label}
                    </div>
                    <div className="mt-0.5 flex flex-wrap justify-end gap-1 text-[10px] text-slate-600">
                      {date.precisionTag === 'month' && <span>{tr('仅年月', 'Month only', '年月のみ')}</span>}
                      {date.precisionTag === 'year' && <span>{tr('仅年份', 'Year only', '年のみ')}</span>}
                      {date.time && <span className="font-mono">{date.time}</span>}
                    </div>
                  </div>
                  <span className={`mt-1.5 h-2.5 w-2.5 shrink-0 rounded-full ${DOT[colour]}`} aria-hidden />
                  <article className="min-w-0 flex-1 rounded-lg border border-slate-200 bg-white p-3">
                    <div className="flex flex-wrap items-center gap-2">
                      <span className={`rounded border px-1.5 py-0.5 text-[11px] ${BADGE[colour]}`}>{timelineEventTypeLabel(event.event_type ?? 'other')}</span>
                      <h3 className="text-sm font-semibold text-slate-900">{event.event_title}</h3>
                      {event.doc_id && (
                        <button type="button" className="ml-auto text-xs text-indigo-700 hover:underline" onClick={() => preview(event)}>
                          {event.doc_title || tr('查看原件', 'Source', '原本を見る')} · P{event.seq_page_num ?? 1}
                        </button>
                      )}
                    </div>
                    {event.event_summary && <p className="mt-1 text-xs text-slate-700">{event.event_summary}</p>}
                    {event.event_location && <p className="mt-1 text-xs text-slate-600">{event.event_location}</p>}
                    {(event.involved_persons ?? []).length > 0 && (
                      <div className="mt-1 flex flex-wrap gap-1">
                        {(event.involved_persons ?? []).map((name) => (
                          <button key={name} type="button" className="rounded bg-slate-100 px-1.5 py-0.5 text-[11px] text-slate-700 hover:bg-indigo-50" onClick={() => setPersonFilter(name)}>
                            {name}
                          </button>
                        ))}
                      </div>
                    )}
                  </article>
                </li>
              );
            })}
          </ol>
        )}
      </div>
    </div>
  );
}
