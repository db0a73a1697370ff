import { useEffect, useRef } from 'preact/hooks';
import type { Card } from '../cards';
import { formatMoney } from '../money';
import type { EditField, Statement, Transaction } from '../statement';
import * as state from '../state';
import { texts } from '../texts';

const cellKey = (id: number, row: number, field: EditField) => `${id}:${row}:${field}`;

// After an edit ends, the keyboard goes back to the cell it left.
function refocus(key: string) {
  requestAnimationFrame(() => document.querySelector<HTMLElement>(`[data-cell="${key}"]`)?.focus());
}

function CellInput({ field }: { field: EditField }) {
  const input = useRef<HTMLInputElement>(null);
  const edit = state.editing.value!;
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const key = cellKey(edit.id, edit.row, edit.field);
  return (
    <input
      ref={input}
      class={field === 'amount' ? 'cell-input money' : 'cell-input'}
      value={edit.text}
      aria-label={field}
      onInput={(event) => state.typeInEdit(event.currentTarget.value)}
      onBlur={() => state.commitEdit()}
      onKeyDown={(event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          state.commitEdit();
          refocus(key);
        } else if (event.key === 'Escape') {
          event.preventDefault();
          state.cancelEdit();
          refocus(key);
        }
      }}
    />
  );
}

function EditableCell(
  { card, row, field, className, children }:
  { card: Card; row: number; field: EditField; className?: string; children: preact.ComponentChildren },
) {
  const edit = state.editing.value;
  const open = edit && edit.id === card.id && edit.row === row && edit.field === field;
  return (
    <td
      class={(className ?? '') + ' editable'}
      data-cell={cellKey(card.id, row, field)}
      tabIndex={open ? -1 : 0}
      onClick={() => !open && state.startEdit(card.id, row, field)}
      onKeyDown={(event) => {
        if (!open && (event.key === 'Enter' || event.key === 'F2')) {
          event.preventDefault();
          state.startEdit(card.id, row, field);
        }
      }}
    >
      {open ? <CellInput field={field} /> : children}
    </td>
  );
}

function Row({ card, row, t, withBalance }: { card: Card; row: number; t: Transaction; withBalance: boolean }) {
  return (
    <tr class={t.signCertain ? '' : 'uncertain'}>
      <EditableCell card={card} row={row} field="date" className="date">{t.date}</EditableCell>
      <EditableCell card={card} row={row} field="description" className="description">
        {t.description}
        {!t.signCertain && <span class="flag" title={texts.signFlagTip}> {texts.signFlag}</span>}
      </EditableCell>
      <EditableCell card={card} row={row} field="amount" className={t.amountCents < 0n ? 'money negative' : 'money'}>
        {formatMoney(t.amountCents)}
      </EditableCell>
      {withBalance && <td class="money balance">{t.balanceCents === null ? '' : formatMoney(t.balanceCents)}</td>}
      <td class="tools">
        <button type="button" title={texts.flipTip} aria-label={texts.flipTip} onClick={() => state.flipRow(card.id, row)}>
          {texts.flip}
        </button>
        <button type="button" title={texts.removeTip} aria-label={texts.removeTip} onClick={() => state.removeRow(card.id, row)}>
          {texts.remove}
        </button>
      </td>
    </tr>
  );
}

export function Table({ card, statement }: { card: Card; statement: Statement }) {
  const withBalance = statement.transactions.some((t) => t.balanceCents !== null);
  return (
    <div class="table-box">
      <table>
        <thead>
          <tr>
            <th class="date">{texts.columnDate}</th>
            <th class="description">{texts.columnDescription}</th>
            <th class="money">{texts.columnAmount}</th>
            {withBalance && <th class="money">{texts.columnBalance}</th>}
            <th class="tools" aria-label={texts.rowTools} />
          </tr>
        </thead>
        <tbody>
          {statement.transactions.map((t, row) => (
            <Row key={row} card={card} row={row} t={t} withBalance={withBalance} />
          ))}
        </tbody>
      </table>
    </div>
  );
}
